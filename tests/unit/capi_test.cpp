// libhalvex's C API: strides and in-place processing, the cancel flag and
// the progress hook, per-thread errors, the listings and the settings table,
// the layering of parameters, and the codecs. (Equality with `halvex dither`
// is checked by tests/library/example_test.sh and the Python tests.)
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "capi/halvex.h"
#include "scratch.h"

namespace halvex {
namespace {

namespace fs = std::filesystem;

// Deleter for the Params handle below, so each handle a test creates is released with
// halvex_params_free when it leaves scope, even when an ASSERT ends the test early.
struct ParamsFree {
    void operator()(halvex_params* p) const { halvex_params_free(p); }
};
using Params = std::unique_ptr<halvex_params, ParamsFree>;

// Uses EXPECT_EQ rather than ASSERT_EQ because gtest's ASSERT macros can only be used in functions
// returning void; on failure the test is marked failed and the returned handle holds whatever
// halvex_params_new left in p, which starts as null.
Params newParams() {
    halvex_params* p = nullptr;
    EXPECT_EQ(halvex_params_new(&p), HALVEX_OK);
    return Params(p);
}

// Turns a handle into its JSON record, or into "error: " plus the thread's last error when
// halvex_params_to_json returns null, so a failed check prints the library's message. The text is
// copied before halvex_free releases it.
std::string recordOf(const halvex_params* p) {
    char* text = halvex_params_to_json(p);
    if (!text) return std::string("error: ") + halvex_last_error();
    std::string out = text;
    halvex_free(text);
    return out;
}

// A w x h gradient with varied alpha, rows of `stride` bytes padded with 0xEE.
std::vector<uint8_t> gradient(int w, int h, size_t stride) {
    // Every byte starts as 0xEE, so bytes past w * 4 in a row keep that value. The divisions by w
    // - 1 and h - 1 need both sides to be at least 2. For w = 37, x = 36 gives 36 * 255 / 36 = 255
    // in the first channel.
    std::vector<uint8_t> px(stride * h, 0xEE);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Four bytes per pixel (RGBA), rows `stride` bytes apart, so with stride w * 4 the
            // rows are packed tightly.
            uint8_t* p = &px[y * stride + x * 4];
            p[0] = uint8_t(x * 255 / (w - 1));
            p[1] = uint8_t(y * 255 / (h - 1));
            p[2] = uint8_t((x + y) * 127 / (w + h - 2));
            p[3] = uint8_t(255 - x);
        }
    return px;
}

// Copies only the first w * 4 bytes of each row, dropping the padding, so a padded buffer can be
// compared with a tightly packed one.
std::vector<uint8_t> tight(const std::vector<uint8_t>& px, int w, int h, size_t stride) {
    std::vector<uint8_t> out;
    for (int y = 0; y < h; ++y) out.insert(out.end(), px.begin() + y * stride, px.begin() + y * stride + w * 4);
    return out;
}

// One picture processed three ways (packed rows, padded rows into a separate buffer, padded rows
// in place) must give the same pixels.
TEST(CApi, StridesAndInPlaceGiveTheSameResult) {
    const int w = 37, h = 23;
    Params p = newParams();
    ASSERT_EQ(halvex_params_set_string(p.get(), "palette", "retro/ega"), HALVEX_OK);
    const std::vector<uint8_t> src = gradient(w, h, w * 4);
    std::vector<uint8_t> plain(src.size());
    ASSERT_EQ(halvex_process(p.get(), src.data(), w, h, w * 4, plain.data(), w * 4, nullptr), HALVEX_OK);
    // Checks that processing changed the picture, so the equalities below cannot pass just because
    // nothing was written.
    EXPECT_NE(plain, src);

    // 37 * 4 = 148 bytes of pixels plus 12 bytes of padding gives rows of 160 bytes.
    const size_t padded = w * 4 + 12;
    const std::vector<uint8_t> srcPadded = gradient(w, h, padded);
    // Filled with 0x55, unlike the source's 0xEE padding, so any write into the padding, or any
    // copy of the source padding, shows up in the loop below.
    std::vector<uint8_t> dst(padded * h, 0x55);
    ASSERT_EQ(halvex_process(p.get(), srcPadded.data(), w, h, padded, dst.data(), padded, nullptr), HALVEX_OK);
    EXPECT_EQ(tight(dst, w, h, padded), plain);
    for (int y = 0; y < h; ++y)  // the padding is left alone
        for (size_t i = w * 4; i < padded; ++i) ASSERT_EQ(dst[y * padded + i], 0x55) << y;

    // Source and destination are the same buffer, so the library reads pixels it may already have
    // overwritten.
    std::vector<uint8_t> inPlace = srcPadded;
    ASSERT_EQ(halvex_process(p.get(), inPlace.data(), w, h, padded, inPlace.data(), padded, nullptr), HALVEX_OK);
    EXPECT_EQ(tight(inPlace, w, h, padded), plain);

    // Pictures that are not: no pixels, a stride too small, too large.
    EXPECT_EQ(halvex_process(p.get(), src.data(), 0, h, w * 4, plain.data(), w * 4, nullptr), HALVEX_ERROR_ARGUMENT);
    // A stride of 147 bytes is one byte short of the 148 that a row of 37 pixels needs.
    EXPECT_EQ(halvex_process(p.get(), src.data(), w, h, w * 4 - 1, plain.data(), w * 4, nullptr),
              HALVEX_ERROR_ARGUMENT);
    // The stride is also too small here, but the message checked below is about the picture size.
    EXPECT_EQ(halvex_process(p.get(), src.data(), 16385, 16384, w * 4, plain.data(), w * 4, nullptr),
              HALVEX_ERROR_ARGUMENT);
    EXPECT_STREQ(halvex_last_error(), "16385 x 16384 is larger than the 16384 x 16384 pixels supported");
    // A null parameters handle is refused with an argument error rather than dereferenced.
    EXPECT_EQ(halvex_process(nullptr, src.data(), w, h, w * 4, plain.data(), w * 4, nullptr), HALVEX_ERROR_ARGUMENT);
}

// Four threads process with one shared handle, five rounds each; odd-numbered threads ask for
// single-threaded processing. Every result must match the result of the single call made before
// the threads start.
TEST(CApi, ThreadsShareOneParametersHandle) {
    const int w = 96, h = 64;
    const std::vector<uint8_t> src = gradient(w, h, w * 4);
    Params p = newParams();
    ASSERT_EQ(halvex_params_apply_json(p.get(), R"({"category":"ordered","algorithm":"bayer-4x4","blur":2})"),
              HALVEX_OK);
    ASSERT_EQ(halvex_params_set_effects(p.get(), R"({"waveEnabled":true})"), HALVEX_OK);
    std::vector<uint8_t> serial(src.size());
    ASSERT_EQ(halvex_process(p.get(), src.data(), w, h, w * 4, serial.data(), w * 4, nullptr), HALVEX_OK);
    std::vector<std::vector<uint8_t>> results(4, std::vector<uint8_t>(src.size()));
    // Starts as an error status, so a thread that never stored a status is reported as failing.
    std::vector<halvex_status> statuses(4, HALVEX_ERROR_INTERNAL);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            halvex_process_options options{};
            options.single_thread = t % 2;
            // Round 0 always runs; later rounds run only while the previous one succeeded, so the
            // first failure stays recorded in statuses[t].
            for (int round = 0; round < 5 && (round == 0 || statuses[t] == HALVEX_OK); ++round)
                statuses[t] = halvex_process(p.get(), src.data(), w, h, w * 4, results[t].data(), w * 4, &options);
        });
    for (auto& t : threads) t.join();
    for (int t = 0; t < 4; ++t) {
        EXPECT_EQ(statuses[t], HALVEX_OK) << t;
        EXPECT_EQ(results[t], serial) << t;
    }
}

// 1400 * 800 * 4 = 4,480,000 bytes, which is above 4 MiB (4,194,304), so these buffers reach the
// size that the kept blocks handle.
TEST(CApi, KeptPictureBuffersChangeNoResult) {
    // Buffers of 4 MiB and more go through the kept blocks once asked for.
    const int w = 1400, h = 800;
    const std::vector<uint8_t> src = gradient(w, h, w * 4);
    Params p = newParams();
    ASSERT_EQ(halvex_params_apply_json(p.get(), R"({"scale":2,"blend":60,"blur":1})"), HALVEX_OK);
    std::vector<uint8_t> before(src.size()), kept(src.size());
    ASSERT_EQ(halvex_process(p.get(), src.data(), w, h, w * 4, before.data(), w * 4, nullptr), HALVEX_OK);
    // Only calls made after this point use the kept blocks, so `before` is the reference produced
    // without them.
    halvex_keep_picture_buffers();
    for (int round = 0; round < 3; ++round) {
        // Clearing the output before each round means that pixels left over from the previous
        // round cannot make the comparison pass.
        std::fill(kept.begin(), kept.end(), 0);
        ASSERT_EQ(halvex_process(p.get(), src.data(), w, h, w * 4, kept.data(), w * 4, nullptr), HALVEX_OK);
        EXPECT_EQ(kept, before) << round;
    }
}

// Records every progress value the hook receives. The default stopAt of -1 matches none of the
// values the tests see, so the hook never asks to stop unless a test sets stopAt.
struct ProgressLog {
    std::vector<double> calls;
    double stopAt = -1;
};

// Returning 1 asks the library to stop. The comparison is exact, so stopAt must be a value the
// hook is actually given, such as the 0.9 used below.
int recordProgress(void* user, double done) {
    auto* log = static_cast<ProgressLog*>(user);
    log->calls.push_back(done);
    return done == log->stopAt ? 1 : 0;
}

// Checks which progress values are reported, and that both a stop request from the hook and the
// cancel flag end the call with HALVEX_ERROR_CANCELLED.
TEST(CApi, ProgressHookAndCancelFlag) {
    const int w = 64, h = 48;
    const std::vector<uint8_t> src = gradient(w, h, w * 4);
    std::vector<uint8_t> dst(src.size(), 0x11);
    Params p = newParams();

    ProgressLog log;
    halvex_process_options options{};
    options.progress = recordProgress;
    options.progress_user_data = &log;
    ASSERT_EQ(halvex_process(p.get(), src.data(), w, h, w * 4, dst.data(), w * 4, &options), HALVEX_OK);
    // With no effects enabled, only the start (0) and the end (1) are reported.
    EXPECT_EQ(log.calls, (std::vector<double>{0, 1}));

    ASSERT_EQ(halvex_params_set_effects(p.get(), R"({"grainEnabled":true})"), HALVEX_OK);
    log = {};
    ASSERT_EQ(halvex_process(p.get(), src.data(), w, h, w * 4, dst.data(), w * 4, &options), HALVEX_OK);
    // Turning grain on adds a report at 0.9 between the start and the end.
    EXPECT_EQ(log.calls, (std::vector<double>{0, 0.9, 1}));

    // A hook that asks to stop: cancelled, and the output is not touched.
    std::vector<uint8_t> untouched(src.size(), 0x11);
    log = {};
    // Asking to stop at 0.9 must give a cancelled status, and the output must still hold only its
    // 0x11 fill, so nothing was written before the stop.
    log.stopAt = 0.9;
    EXPECT_EQ(halvex_process(p.get(), src.data(), w, h, w * 4, untouched.data(), w * 4, &options),
              HALVEX_ERROR_CANCELLED);
    EXPECT_STREQ(halvex_last_error(), "cancelled");
    EXPECT_EQ(untouched, std::vector<uint8_t>(src.size(), 0x11));

    // The flag, set before the call or by another thread while it runs.
    int cancel = 1;
    halvex_process_options flagged{};
    // The flag is already 1 before the call, so the call is cancelled before it finishes.
    flagged.cancel = &cancel;
    EXPECT_EQ(halvex_process(p.get(), src.data(), w, h, w * 4, untouched.data(), w * 4, &flagged),
              HALVEX_ERROR_CANCELLED);
    // With the flag cleared, the same options run to completion.
    cancel = 0;
    EXPECT_EQ(halvex_process(p.get(), src.data(), w, h, w * 4, untouched.data(), w * 4, &flagged), HALVEX_OK);

    // A 1024 x 1024 picture with an 8x8 ordered dither and a blur of 10 gives a call long enough
    // for another thread to set the flag while it runs.
    const int bw = 1024, bh = 1024;
    const std::vector<uint8_t> big = gradient(bw, bh, bw * 4);
    std::vector<uint8_t> bigOut(big.size());
    Params slow = newParams();
    ASSERT_EQ(halvex_params_set_string(slow.get(), "category", "ordered"), HALVEX_OK);
    ASSERT_EQ(halvex_params_set_string(slow.get(), "algorithm", "bayer-8x8"), HALVEX_OK);
    ASSERT_EQ(halvex_params_set_number(slow.get(), "blur", 10), HALVEX_OK);
    // Set by the progress hook when it sees 0, so the canceller thread waits until processing has
    // begun before it sets the flag.
    std::atomic<bool> started{false};
    halvex_process_options byThread{};
    byThread.cancel = &cancel;
    // A lambda that captures nothing converts to a plain function pointer, which is what the C
    // progress field takes; it reaches `started` through the user data pointer.
    byThread.progress = [](void* user, double done) {
        if (done == 0) static_cast<std::atomic<bool>*>(user)->store(true);
        return 0;
    };
    byThread.progress_user_data = &started;
    std::thread canceller([&] {
        while (!started.load()) std::this_thread::yield();
        // The flag is a plain int that the library reads while it runs, so the other thread writes
        // it with the compiler's atomic builtin rather than an ordinary store.
        __atomic_store_n(&cancel, 1, __ATOMIC_RELAXED);
    });
    const halvex_status status =
        halvex_process(slow.get(), big.data(), bw, bh, bw * 4, bigOut.data(), bw * 4, &byThread);
    // Joining before the status check ensures the canceller thread has ended before the test
    // returns and destroys the locals it refers to.
    canceller.join();
    // The flag may come after the last band of a fast machine; it is never an error but a stop.
    EXPECT_TRUE(status == HALVEX_ERROR_CANCELLED || status == HALVEX_OK) << halvex_status_name(status);
}

// Each thread has its own last error message: a new thread starts with an empty message, and its
// failures do not replace the main thread's message.
TEST(CApi, LastErrorBelongsToItsThread) {
    Params p = newParams();
    // 150 is outside contrast's range of 0 to 100.
    EXPECT_EQ(halvex_params_set_number(p.get(), "contrast", 150), HALVEX_ERROR_ARGUMENT);
    EXPECT_STREQ(halvex_last_error(), "'contrast' must be between 0 and 100 (got 150)");
    std::string other = "unset";
    std::thread([&] {
        // Read before the thread makes any call, so it shows the empty message that a new thread
        // starts with.
        other = halvex_last_error();
        halvex_params* q = nullptr;
        EXPECT_EQ(halvex_params_from_preset("nope", &q), HALVEX_ERROR_ARGUMENT);
        EXPECT_EQ(q, nullptr);
    }).join();
    EXPECT_EQ(other, "");
    EXPECT_STREQ(halvex_last_error(), "'contrast' must be between 0 and 100 (got 150)");
    EXPECT_EQ(halvex_params_set_number(p.get(), "contrast", 60), HALVEX_OK);
    // A successful call clears the thread's message to the empty string.
    EXPECT_STREQ(halvex_last_error(), "");
}

TEST(CApi, ListingsAndTheirBounds) {
    // Eight families and "none" (the pass-through); 59 algorithms and the pass-through.
    ASSERT_EQ(halvex_category_count(), 9u);
    EXPECT_STREQ(halvex_category_id(0), "none");
    EXPECT_STREQ(halvex_category_id(1), "error-diffusion");
    EXPECT_STREQ(halvex_category_name(1), "Error Diffusion");
    // Index 0 of the algorithm list is again the pass-through, which puts floyd-steinberg at index
    // 1.
    ASSERT_EQ(halvex_algorithm_count(), 60u);
    EXPECT_STREQ(halvex_algorithm_id(1), "floyd-steinberg");
    EXPECT_STREQ(halvex_algorithm_category(1), "error-diffusion");
    // Index 60 equals the count, one past the last entry, so the call returns null and sets an
    // error naming the index and the count.
    EXPECT_EQ(halvex_algorithm_name(60), nullptr);
    EXPECT_STREQ(halvex_last_error(), "algorithm index 60 is out of range (there are 60)");
    // One past the last category gives null in the same way.
    EXPECT_EQ(halvex_category_name(9), nullptr);

    ASSERT_EQ(halvex_palette_count(), 29u);
    size_t gameboy = 0;
    while (gameboy < 29 && std::string(halvex_palette_id(gameboy)) != "gameboy") ++gameboy;
    ASSERT_LT(gameboy, 29u);
    EXPECT_STREQ(halvex_palette_category(gameboy), "retro");
    // Room for eight colours, filled with 0xAB so it is visible how many bytes a call copies.
    uint8_t rgb[3 * 8];
    std::memset(rgb, 0xAB, sizeof rgb);
    // A null buffer with a capacity of 0 just returns the palette's colour count.
    ASSERT_EQ(halvex_palette_colors(gameboy, nullptr, 0), 4u);
    // A capacity of 2 copies 2 * 3 = 6 bytes, so the seventh byte checked below is still 0xAB,
    // while the return value is still the full count of 4.
    ASSERT_EQ(halvex_palette_colors(gameboy, rgb, 2), 4u);  // two copied, four there
    EXPECT_EQ(std::vector<uint8_t>(rgb, rgb + 7), (std::vector<uint8_t>{15, 56, 15, 48, 98, 48, 0xAB}));
    // Index 29 equals the count; it copies nothing and returns 0.
    EXPECT_EQ(halvex_palette_colors(29, rgb, 8), 0u);

    // Index 21 equals the preset count, so the name lookup below returns null.
    ASSERT_EQ(halvex_preset_count(), 21u);
    EXPECT_STREQ(halvex_preset_id(0), "retro-gameboy");
    EXPECT_EQ(halvex_preset_name(21), nullptr);
}

// Checks that the settings table uses the parameters record's keys in the record's order, and
// checks each setting's kind, bounds, step and defaults.
TEST(CApi, SettingsTableFollowsTheRecord) {
    // The table's keys are the record's, in its order.
    const std::string record = recordOf(newParams().get());
    std::string keys;
    for (size_t i = 0; i < halvex_setting_count(); ++i) keys += std::string(halvex_setting_key(i)) + ",";
    EXPECT_EQ(keys,
              "category,algorithm,palette,scale,lineScale,smoothing,blend,contrast,midtones,highlights,threshold,"
              "blur,depth,invert,match,linear,");
    EXPECT_EQ(record,
              R"({"category":"error-diffusion","algorithm":"floyd-steinberg","palette":[[0,0,0],[255,255,255]],)"
              R"("scale":1.0,"lineScale":1.0,"smoothing":0.0,"blend":100.0,"contrast":50.0,"midtones":50.0,)"
              R"("highlights":50.0,"threshold":50.0,"blur":0.0,"depth":0.0,"invert":false})");
    // The expected values for one setting. Settings that are not numbers expect 0 for the number
    // fields, and only text, palette and choice settings have a non-empty default text.
    struct Row {
        size_t index;
        halvex_setting_kind kind;
        double min, max, step, start;
        const char* text;
    };
    // By the key order above, these rows are category, palette, scale, lineScale, contrast, depth,
    // invert and match.
    for (const Row& r : {Row{0, HALVEX_SETTING_TEXT, 0, 0, 0, 0, "error-diffusion"},
                         Row{2, HALVEX_SETTING_PALETTE, 0, 0, 0, 0, "default/bw"},
                         Row{3, HALVEX_SETTING_NUMBER, 1, 32, 1, 1, ""},
                         Row{4, HALVEX_SETTING_NUMBER, 0.2, 8, 0.1, 1, ""},
                         Row{7, HALVEX_SETTING_NUMBER, 0, 100, 1, 50, ""},
                         Row{12, HALVEX_SETTING_NUMBER, 0, 10, 0.1, 0, ""},
                         Row{13, HALVEX_SETTING_SWITCH, 0, 0, 0, 0, ""},
                         Row{14, HALVEX_SETTING_CHOICE, 0, 0, 0, 0, "srgb"}}) {
        // The numeric fields are compared exactly, so each expected literal such as 0.2 or 0.1
        // must be the same double that the table holds.
        EXPECT_EQ(halvex_setting_kind_of(r.index), r.kind) << r.index;
        EXPECT_EQ(halvex_setting_min(r.index), r.min) << r.index;
        EXPECT_EQ(halvex_setting_max(r.index), r.max) << r.index;
        EXPECT_EQ(halvex_setting_step(r.index), r.step) << r.index;
        EXPECT_EQ(halvex_setting_default(r.index), r.start) << r.index;
        EXPECT_STREQ(halvex_setting_default_text(r.index), r.text) << r.index;
    }
    EXPECT_STREQ(halvex_setting_label(14), "Colour matching");
    // A choice setting lists its values as one string separated by '|'.
    EXPECT_STREQ(halvex_setting_choices(14), "srgb|oklab|ciede2000");
    EXPECT_STREQ(halvex_setting_help(4), "size of lines, dots and cells");
}

// Parameters are applied as layers: a preset first, then a JSON record, then single settings, with
// each later layer replacing earlier values.
TEST(CApi, ParametersLayerInTheOrderGiven) {
    halvex_params* raw = nullptr;
    ASSERT_EQ(halvex_params_from_preset("retro-gameboy", &raw), HALVEX_OK);
    Params p(raw);
    EXPECT_EQ(halvex_params_apply_json(p.get(), R"({"contrast":70,"algorithm":"bayer-8x8"})"), HALVEX_OK);
    // Set after the record's contrast of 70, so the record printed below shows 65.
    EXPECT_EQ(halvex_params_set_number(p.get(), "contrast", 65), HALVEX_OK);
    EXPECT_EQ(recordOf(p.get()),
              R"({"category":"ordered","algorithm":"bayer-8x8","palette":[[15,56,15],[48,98,48],[139,172,15],)"
              R"([155,188,15]],"scale":2.0,"lineScale":1.0,"smoothing":0.0,"blend":100.0,"contrast":65.0,)"
              R"("midtones":50.0,"highlights":50.0,"threshold":50.0,"blur":0.0,"depth":0.0,"invert":false})");

    // A refused record or value changes nothing.
    const std::string before = recordOf(p.get());
    EXPECT_EQ(halvex_params_apply_json(p.get(), R"({"contrast":10,"scale":99})"), HALVEX_ERROR_ARGUMENT);
    EXPECT_STREQ(halvex_last_error(), "'scale' must be between 1 and 32 (got 99)");
    // A truncated record is refused with a message about invalid JSON.
    EXPECT_EQ(halvex_params_apply_json(p.get(), "{\"contrast\":"), HALVEX_ERROR_ARGUMENT);
    EXPECT_NE(std::string(halvex_last_error()).find("the parameters record is not valid JSON"), std::string::npos);
    // A malformed colour list is refused and leaves the palette as it was.
    EXPECT_EQ(halvex_params_set_string(p.get(), "colors", "#12,#000000"), HALVEX_ERROR_ARGUMENT);
    EXPECT_EQ(recordOf(p.get()), before);

    // A clone goes its own way; ids are checked when the parameters are used.
    Params copy(halvex_params_clone(p.get()));
    ASSERT_NE(copy, nullptr);
    // An algorithm id is accepted even when it does not belong to the current category; the
    // mismatch is reported when the record is built.
    EXPECT_EQ(halvex_params_set_string(copy.get(), "algorithm", "atkinson"), HALVEX_OK);
    // The error suggests the category that does have the algorithm.
    EXPECT_EQ(halvex_params_to_json(copy.get()), nullptr);
    EXPECT_STREQ(halvex_last_error(), R"(unknown algorithm "atkinson" in category "ordered" (did you mean --category error-diffusion --algorithm atkinson?))");
    // Changing the category makes the same algorithm valid, so the record can now be built.
    EXPECT_EQ(halvex_params_set_string(copy.get(), "category", "error-diffusion"), HALVEX_OK);
    EXPECT_NE(recordOf(copy.get()).find(R"("algorithm":"atkinson")"), std::string::npos);
    EXPECT_EQ(recordOf(p.get()), before);

    // Colours given outright, then a palette id again.
    EXPECT_EQ(halvex_params_set_string(p.get(), "colors", "#FF0000, 00ff00"), HALVEX_OK);
    EXPECT_NE(recordOf(p.get()).find(R"("palette":[[255,0,0],[0,255,0]])"), std::string::npos);
    const uint8_t blue[] = {0, 0, 255};
    // Colours are given as RGB byte triples; the count is the number of colours, not bytes.
    EXPECT_EQ(halvex_params_set_colors(p.get(), blue, 1), HALVEX_OK);
    EXPECT_NE(recordOf(p.get()).find(R"("palette":[[0,0,255]])"), std::string::npos);
    // A count of zero colours is refused.
    EXPECT_EQ(halvex_params_set_colors(p.get(), blue, 0), HALVEX_ERROR_ARGUMENT);
    // Setting a palette id again replaces the colours that were given outright.
    EXPECT_EQ(halvex_params_set_string(p.get(), "palette", "default/bw"), HALVEX_OK);
    EXPECT_NE(recordOf(p.get()).find(R"("palette":[[0,0,0],[255,255,255]])"), std::string::npos);
    EXPECT_EQ(halvex_params_set_bool(p.get(), "linear", 1), HALVEX_OK);
    EXPECT_EQ(halvex_params_set_string(p.get(), "match", "oklab"), HALVEX_OK);
    // Once set, match and linear appear after invert, in the table's key order.
    EXPECT_NE(recordOf(p.get()).find(R"("invert":false,"match":"oklab","linear":true})"), std::string::npos);
    // A switch value given to a numeric setting is refused with a type message.
    EXPECT_EQ(halvex_params_set_bool(p.get(), "contrast", 1), HALVEX_ERROR_ARGUMENT);
    EXPECT_STREQ(halvex_last_error(), "'contrast' must be a number");
    // An unknown key is refused with a message naming it.
    EXPECT_EQ(halvex_params_set_number(p.get(), "sharpness", 1), HALVEX_ERROR_ARGUMENT);
    EXPECT_STREQ(halvex_last_error(), "unknown member 'sharpness' in the parameters record");
}

// Every setting reads back as it is currently held, whether it came from a preset, was layered on
// later, or was given as colours outright.
TEST(CApi, SettingsReadBackAsHeld) {
    halvex_params* raw = nullptr;
    ASSERT_EQ(halvex_params_from_preset("retro-gameboy", &raw), HALVEX_OK);
    Params p(raw);
    auto text = [&](const char* key) {
        char* t = halvex_params_get_string(p.get(), key);
        if (!t) return std::string("error: ") + halvex_last_error();
        std::string out = t;
        halvex_free(t);
        return out;
    };
    auto number = [&](const char* key) {
        double value = -1;
        EXPECT_EQ(halvex_params_get_number(p.get(), key, &value), HALVEX_OK) << key << ": " << halvex_last_error();
        return value;
    };
    EXPECT_EQ(text("category"), "ordered");
    EXPECT_EQ(text("algorithm"), "bayer-4x4");
    EXPECT_EQ(text("palette"), "retro/gameboy");
    // The palette's colours read back as upper-case hex, separated by commas without spaces.
    EXPECT_EQ(text("colors"), "#0F380F,#306230,#8BAC0F,#9BBC0F");
    EXPECT_EQ(text("match"), "srgb");
    EXPECT_EQ(number("scale"), 2);
    EXPECT_EQ(number("contrast"), 55);
    EXPECT_EQ(number("blend"), 100);
    // Switches read through get_number as 0 or 1.
    EXPECT_EQ(number("linear"), 0);

    // What is layered on comes back as given (ids unchecked until used).
    ASSERT_EQ(halvex_params_apply_json(p.get(), R"({"lineScale":0.3,"invert":true,"match":"ciede2000"})"), HALVEX_OK);
    ASSERT_EQ(halvex_params_set_string(p.get(), "algorithm", "atkinson"), HALVEX_OK);
    EXPECT_EQ(number("lineScale"), 0.3);
    EXPECT_EQ(number("invert"), 1);
    EXPECT_EQ(text("match"), "ciede2000");
    EXPECT_EQ(text("algorithm"), "atkinson");

    // Colours given outright have no id; their text is what set_string takes.
    const uint8_t two[] = {1, 2, 3, 250, 251, 252};
    ASSERT_EQ(halvex_params_set_colors(p.get(), two, 2), HALVEX_OK);
    // Colours given outright have an empty palette id, and their colour text is accepted again by
    // set_string on a new handle, as the next lines show.
    EXPECT_EQ(text("palette"), "");
    EXPECT_EQ(text("colors"), "#010203,#FAFBFC");
    Params q = newParams();
    ASSERT_EQ(halvex_params_set_string(q.get(), "colors", text("colors").c_str()), HALVEX_OK);
    EXPECT_NE(recordOf(q.get()).find(R"("palette":[[1,2,3],[250,251,252]])"), std::string::npos);

    double value = 7;
    // On a refused read the output value keeps what the caller put there (7 here).
    EXPECT_EQ(halvex_params_get_number(p.get(), "palette", &value), HALVEX_ERROR_ARGUMENT);
    EXPECT_STREQ(halvex_last_error(), "'palette' is not a numeric setting or a switch");
    EXPECT_EQ(value, 7);
    // Reading a numeric setting as text returns null and sets a message listing the text settings.
    EXPECT_EQ(halvex_params_get_string(p.get(), "contrast"), nullptr);
    EXPECT_STREQ(halvex_last_error(), "'contrast' is not a text setting (category, algorithm, palette, colors, match)");
    // A null handle is refused for reads as well.
    EXPECT_EQ(halvex_params_get_number(nullptr, "scale", &value), HALVEX_ERROR_ARGUMENT);
}

// A custom matrix or threshold map and the single-tone settings exclude each other, whichever of
// the two is set first.
TEST(CApi, CustomDitherExcludesSingleToneSettingsInEitherOrder) {
    const char* matrix = R"({"matrix":[[0,0,7],[3,5,1]],"originX":1,"originY":0,"divisor":16})";
    Params p = newParams();
    ASSERT_EQ(halvex_params_set_matrix(p.get(), matrix), HALVEX_OK);
    // While a matrix is set, a single contrast setting is refused with a message saying why.
    EXPECT_EQ(halvex_params_set_number(p.get(), "contrast", 60), HALVEX_ERROR_ARGUMENT);
    EXPECT_STREQ(halvex_last_error(),
                 "a custom matrix or threshold map dithers the picture as decoded with the chosen palette; "
                 "'contrast' does not apply");
    // The palette still applies to a custom dither, so it is accepted.
    EXPECT_EQ(halvex_params_set_string(p.get(), "palette", "retro/ega"), HALVEX_OK);  // the palette does
    // A whole record containing contrast is still accepted while a matrix is set.
    EXPECT_EQ(halvex_params_apply_json(p.get(), R"({"contrast":60})"), HALVEX_OK);     // as --params with --matrix
    // A null matrix clears the custom dither, so match can then be set.
    ASSERT_EQ(halvex_params_set_matrix(p.get(), nullptr), HALVEX_OK);
    EXPECT_EQ(halvex_params_set_string(p.get(), "match", "oklab"), HALVEX_OK);
    // The threshold map is refused because match is already set: the same exclusion in the other
    // order.
    EXPECT_EQ(halvex_params_set_threshold_map(p.get(), "[[0,2],[3,1]]"), HALVEX_ERROR_ARGUMENT);
    EXPECT_NE(std::string(halvex_last_error()).find("'match' does not apply"), std::string::npos);
    // Rows of unequal length are refused, with a message starting "Threshold map:".
    EXPECT_EQ(halvex_params_set_threshold_map(p.get(), "[[0,2],[3]]"), HALVEX_ERROR_ARGUMENT);
    EXPECT_EQ(std::string(halvex_last_error()).rfind("Threshold map:", 0), 0u);
    // An empty matrix is refused, with a message starting "Custom matrix:".
    EXPECT_EQ(halvex_params_set_matrix(p.get(), R"({"matrix":[]})"), HALVEX_ERROR_ARGUMENT);
    EXPECT_EQ(std::string(halvex_last_error()).rfind("Custom matrix:", 0), 0u);
    // An unknown effect key is refused, and the message names the key.
    EXPECT_EQ(halvex_params_set_effects(p.get(), R"({"sparkle":true})"), HALVEX_ERROR_ARGUMENT);
    EXPECT_NE(std::string(halvex_last_error()).find("sparkle"), std::string::npos);
}

// Uses the scratch-folder fixture, so the file tests write into their own folder.
class CApiFiles : public test::ScratchTest {};

TEST_F(CApiFiles, CodecsRoundTripAndRefuseWithTheirStatus) {
    const int w = 19, h = 7;
    const std::vector<uint8_t> px = gradient(w, h, w * 4);
    uint8_t* png = nullptr;
    size_t size = 0;
    // Encodes to PNG at quality 92 into a buffer the library allocates; the caller releases it
    // with halvex_free.
    ASSERT_EQ(halvex_encode(px.data(), w, h, w * 4, "png", 92, &png, &size), HALVEX_OK);
    uint8_t* back = nullptr;
    int bw = 0, bh = 0;
    ASSERT_EQ(halvex_decode_memory(png, size, &back, &bw, &bh), HALVEX_OK);
    // Decoding gives back exactly the same bytes, alpha included.
    EXPECT_EQ(std::vector<uint8_t>(back, back + bw * bh * 4), px);
    halvex_free(back);

    const fs::path out = dir_ / "out.png";
    // Writing to a .png path must produce the same bytes as encoding with "png".
    ASSERT_EQ(halvex_write_file(out.c_str(), px.data(), w, h, w * 4, 92), HALVEX_OK);
    EXPECT_EQ(test::slurp(out), std::string(reinterpret_cast<char*>(png), size));
    halvex_free(png);

    EXPECT_EQ(halvex_encode(px.data(), w, h, w * 4, "bmp", 92, &png, &size), HALVEX_ERROR_ARGUMENT);
    EXPECT_STREQ(halvex_last_error(), "unknown format 'bmp': use png, jpg, jpeg or webp");
    // A folder that does not exist gives an I/O error.
    EXPECT_EQ(halvex_write_file((dir_ / "gone" / "out.png").c_str(), px.data(), w, h, w * 4, 92), HALVEX_ERROR_IO);
    // A file extension that names no supported format gives an argument error, not an I/O error.
    EXPECT_EQ(halvex_write_file((dir_ / "out.tga").c_str(), px.data(), w, h, w * 4, 92), HALVEX_ERROR_ARGUMENT);

    // An animated GIF is unsupported, a cut-off PNG is a codec error, and a missing file is an I/O
    // error.
    EXPECT_EQ(halvex_decode_file(test::sample("tiny-anim.gif").c_str(), &back, &bw, &bh), HALVEX_ERROR_UNSUPPORTED);
    EXPECT_EQ(halvex_decode_file(test::sample("bad-cut.png").c_str(), &back, &bw, &bh), HALVEX_ERROR_CODEC);
    EXPECT_EQ(halvex_decode_file((dir_ / "missing.png").c_str(), &back, &bw, &bh), HALVEX_ERROR_IO);
    // After these failed decodes the output pointer is still null.
    EXPECT_EQ(back, nullptr);
    ASSERT_EQ(halvex_decode_file(test::sample("chelsea.webp").c_str(), &back, &bw, &bh), HALVEX_OK);
    EXPECT_EQ(bw, 451);
    EXPECT_EQ(bh, 300);
    halvex_free(back);
    // The refused writes left no files behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 2);  // out.png and config/
}


// The user's palettes, as the command line saves them (through QSettings),
// read by the library from the same settings file.
TEST_F(CApiFiles, UserPalettesComeFromTheSettingsFile) {
    // The current HALVEX_CONFIG_DIR is saved so the end of the test can restore it or remove it.
    const std::string config = (dir_ / "config").string();
    const char* before = std::getenv("HALVEX_CONFIG_DIR");
    const std::string saved = before ? before : "";
    ::setenv("HALVEX_CONFIG_DIR", config.c_str(), 1);
    // Frees the list when it leaves scope, including when an ASSERT ends the test early.
    struct List {
        halvex_user_palettes* list = nullptr;
        ~List() { halvex_user_palettes_free(list); }
    };
    auto load = [](List& l) { return halvex_user_palettes_load(&l.list); };

    // With no settings file yet, loading succeeds and gives an empty list.
    List none;
    ASSERT_EQ(load(none), HALVEX_OK) << "no settings file yet";
    EXPECT_EQ(halvex_user_palettes_count(none.list), 0u);

    // A GIMP palette with two named colours and a hex file with one colour, to be imported through
    // the command line.
    test::spit(dir_ / "two.gpl", "GIMP Palette\nName: two\n#\n 10  20  30\tink\n250 240 230\tpaper\n");
    test::spit(dir_ / "one.hex", "ff8000\n");
    // A name with a quote, a backslash, a comma, a semicolon, an equals sign and non-ASCII UTF-8,
    // to check that it survives the settings file unchanged.
    const std::string odd = "Qu\"ote \\back, semi; eq= \xc3\x9cn\xc3\xaf \xf0\x9f\x8e\xa8";  // Ünï 🎨
    ASSERT_EQ(run("palette import '" + path("two.gpl") + "' --name 'Qu\"ote \\back, semi; eq= \xc3\x9cn\xc3\xaf \xf0\x9f\x8e\xa8'").status, 0);
    ASSERT_EQ(run("palette import '" + path("one.hex") + "' --name Orange").status, 0);
    List two;
    ASSERT_EQ(load(two), HALVEX_OK) << halvex_last_error();
    ASSERT_EQ(halvex_user_palettes_count(two.list), 2u);
    // In this case the id is the name in lower case with each run of other characters turned into
    // one '-', the non-ASCII part dropped and no trailing '-', giving "qu-ote-back-semi-eq-n".
    EXPECT_STREQ(halvex_user_palettes_id(two.list, 0), "qu-ote-back-semi-eq-n");
    // The name comes back byte for byte as it was imported.
    EXPECT_EQ(halvex_user_palettes_name(two.list, 0), odd);
    EXPECT_STREQ(halvex_user_palettes_id(two.list, 1), "orange");
    uint8_t rgb[6] = {};
    // A capacity of one colour copies three bytes, leaves the rest of rgb at zero, and still
    // returns the full count of 2.
    EXPECT_EQ(halvex_user_palettes_colors(two.list, 0, rgb, 1), 2u);  // the count, one copied
    EXPECT_EQ(std::vector<uint8_t>(rgb, rgb + 6), (std::vector<uint8_t>{10, 20, 30, 0, 0, 0}));
    EXPECT_EQ(halvex_user_palettes_colors(two.list, 0, rgb, 2), 2u);
    EXPECT_EQ(std::vector<uint8_t>(rgb, rgb + 6), (std::vector<uint8_t>{10, 20, 30, 250, 240, 230}));
    // Index 2 equals the count, so the call returns null and sets an error naming the index and
    // the count.
    EXPECT_EQ(halvex_user_palettes_id(two.list, 2), nullptr);
    EXPECT_STREQ(halvex_last_error(), "palette index 2 is out of range (there are 2)");

    // The list stays as loaded; an entry the window skips is left out.
    test::spit(dir_ / "config" / "settings.ini",
               "[General]\nhalvex-custom-palettes=\"{\\\"ok\\\":{\\\"name\\\":\\\"Ok\\\",\\\"colors\\\":[[1,2,3]]},"
               "\\\"bad\\\":{\\\"name\\\":\\\"Bad\\\",\\\"colors\\\":[[1,2,300]]}}\"\n");
    // A list already loaded is not affected by the file changing afterwards.
    EXPECT_EQ(halvex_user_palettes_count(two.list), 2u);
    List skipped;
    ASSERT_EQ(load(skipped), HALVEX_OK);
    // Only the valid entry is loaded; the entry with the out-of-range channel is skipped.
    ASSERT_EQ(halvex_user_palettes_count(skipped.list), 1u);
    EXPECT_STREQ(halvex_user_palettes_name(skipped.list, 0), "Ok");

    // A value that cannot be read as palettes makes loading fail with an I/O error, leaves the
    // list null, and gives a message that names settings.ini.
    test::spit(dir_ / "config" / "settings.ini", "[General]\nhalvex-custom-palettes=garbage\n");
    List broken;
    EXPECT_EQ(load(broken), HALVEX_ERROR_IO);
    EXPECT_EQ(broken.list, nullptr);
    EXPECT_NE(std::string(halvex_last_error()).find("settings.ini: the palettes saved there cannot be read"),
              std::string::npos)
        << halvex_last_error();

    // Restores the environment variable as it was before the test, or removes it if it was unset.
    if (before)
        ::setenv("HALVEX_CONFIG_DIR", saved.c_str(), 1);
    else
        ::unsetenv("HALVEX_CONFIG_DIR");
}

}  // namespace
}  // namespace halvex
