"""Throughput of halvex.dask.dither_files on a local cluster against the
command line's own batch (`halvex dither FOLDER -o OUT`), on a folder of
photos made from the samples.

    PYTHONPATH=build/python /usr/bin/python3 bench/python/dask_throughput.py \
        --halvex build/halvex --samples /work/shared/samples --count 60 --runs 3

The folder is made once (photos enlarged to about 2000 x 1500 with small
crops and turns, PNG and JPEG); the cluster (two worker processes, one thread
each on a two-core machine) is started and warmed up before it is timed, as a
running cluster would be. Prints the median of each and their ratio.
"""

import argparse
import os
import resource
import pathlib
import shutil
import statistics
import subprocess
import tempfile
import time

import numpy as np
from PIL import Image

import halvex
import halvex.dask


def make_folder(samples, folder, count):
    folder.mkdir(parents=True, exist_ok=True)
    if len(list(folder.iterdir())) == count:
        return
    sources = [samples / n for n in ("astronaut.png", "baboon.jpg", "chelsea.png", "camera-gray.png")]
    for i in range(count):
        with Image.open(sources[i % len(sources)]) as im:
            im = im.convert("RGB")
            w, h = im.size
            crop = im.crop((i % 7, i % 5, w - (i % 3), h - (i % 4)))
            photo = crop.resize((2000, 1500), Image.LANCZOS).rotate(90 * (i % 4), expand=True)
            name = folder / f"photo-{i:03d}.{'jpg' if i % 2 else 'png'}"
            photo.save(name, quality=90) if name.suffix == ".jpg" else photo.save(name)


def cpu_seconds():
    t = os.times()
    return t.user + t.system


def children_cpu_seconds():
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime


def median_seconds(run, runs):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        run()
        times.append(time.perf_counter() - start)
    return statistics.median(times), times


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--halvex", required=True)
    parser.add_argument("--samples", default="/work/shared/samples")
    parser.add_argument("--folder", default=os.path.join(tempfile.gettempdir(), "halvex-dask-photos"))
    parser.add_argument("--count", type=int, default=60)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--workers", type=int, default=2)
    args = parser.parse_args()

    from dask.distributed import Client, LocalCluster

    folder = pathlib.Path(args.folder)
    make_folder(pathlib.Path(args.samples), folder, args.count)
    paths = sorted(folder.iterdir())
    settings = dict(preset="newspaper")
    out = pathlib.Path(tempfile.mkdtemp(prefix="halvex-dask-out-"))
    env = dict(os.environ, HALVEX_GPU="off")

    def cli():
        shutil.rmtree(out / "cli", ignore_errors=True)
        (out / "cli").mkdir()
        subprocess.run([args.halvex, "dither", str(folder), "-o", str(out / "cli"), "-q", "--preset", "newspaper"],
                       check=True, env=env)

    with LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True, dashboard_address=None,
                      silence_logs=50) as cluster, Client(cluster) as client:
        halvex.dask.dither_files(paths[:2], out / "warm-up", client=client, **settings)

        def dask_run():
            shutil.rmtree(out / "dask", ignore_errors=True)
            report = halvex.dask.dither_files(paths, out / "dask", client=client, **settings)
            assert all(r["ok"] for r in report), [r for r in report if not r["ok"]]

        cpu0 = children_cpu_seconds()
        cli_median, cli_times = median_seconds(cli, args.runs)
        cli_cpu = (children_cpu_seconds() - cpu0) / args.runs
        workers0, scheduler0 = client.run(cpu_seconds), client.run_on_scheduler(cpu_seconds)
        dask_median, dask_times = median_seconds(dask_run, args.runs)
        workers1, scheduler1 = client.run(cpu_seconds), client.run_on_scheduler(cpu_seconds)
        worker_cpu = sum(workers1[w] - workers0[w] for w in workers1) / args.runs
        scheduler_cpu = (scheduler1 - scheduler0) / args.runs

    same = all((out / "cli" / p.name).read_bytes() == p.read_bytes() for p in (out / "dask").iterdir())
    print(f"{len(paths)} photos, {args.workers} workers x 1 thread; runs: {args.runs}")
    print(f"command line: median {cli_median:.2f} s  {[round(t, 2) for t in cli_times]}")
    print(f"dask:         median {dask_median:.2f} s  {[round(t, 2) for t in dask_times]}")
    print(f"ratio dask / command line: {dask_median / cli_median:.3f}; same bytes: {same}")
    print(f"processor time per run: command line {cli_cpu:.2f} s; dask workers {worker_cpu:.2f} s "
          f"+ scheduler {scheduler_cpu:.2f} s (ratio {(worker_cpu + scheduler_cpu) / cli_cpu:.3f})")
    shutil.rmtree(out)


if __name__ == "__main__":
    main()
