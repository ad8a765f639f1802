; The batch cases of the GIMP plug-in test (tests/gimp/gimp_test.sh). Each
; sample is loaded once and its pixels as GIMP holds them saved
; (source-SAMPLE.png); each case dithers a copy of it with
; plug-in-halvex-dither, non-interactively, and saves the result
; (gimp-NAME.png); compare.py checks them against `halvex dither`. Loading and
; saving are plug-in processes of their own, so they are kept few.

(define (halvex-save image drawable path)
  ; interlace, compression (fast), bKGD, gAMA, oFFs, pHYs, tIME, comment, and
  ; the colours of transparent pixels kept
  (file-png-save2 RUN-NONINTERACTIVE image drawable path path 0 1 0 0 0 0 0 0 1))

(define (halvex-write-text path text)
  (let ((port (open-output-file path)))
    (display text port)
    (close-output-port port)))

(define (halvex-hex2 n)
  (string-append (if (< n 16) "0" "") (number->string n 16)))

; The image's colormap as "#rrggbb,#rrggbb,...", in colormap order.
(define (halvex-colormap-text image)
  (let* ((colormap (gimp-image-get-colormap image))
         (bytes (cadr colormap))
         (count (/ (car colormap) 3)))
    (let loop ((i 0) (text ""))
      (if (= i count)
          text
          (loop (+ i 1)
                (string-append text (if (= i 0) "#" ",#")
                               (halvex-hex2 (vector-ref bytes (* 3 i)))
                               (halvex-hex2 (vector-ref bytes (+ (* 3 i) 1)))
                               (halvex-hex2 (vector-ref bytes (+ (* 3 i) 2)))))))))

(define (halvex-load out samples sample)
  (let* ((path (string-append samples "/" sample ".png"))
         (image (car (gimp-file-load RUN-NONINTERACTIVE path path))))
    (halvex-save image (car (gimp-image-get-active-drawable image))
                 (string-append out "/source-" sample ".png"))
    image))

; source: a loaded image, copied for the case.
; select: #f, or (x y width height) for a rectangular selection.
; indexed: 0, or a number of colours to convert the copy to indexed first (its
; pixels are then saved as source-NAME.png, its colormap as colormap-NAME.txt).
(define (halvex-case out source name indexed select category algorithm palette preset settings)
  (let* ((image (car (gimp-image-duplicate source)))
         (prefix (string-append out "/")))
    (if (> indexed 0)
        (gimp-image-convert-indexed image CONVERT-DITHER-NONE CONVERT-PALETTE-GENERATE indexed FALSE FALSE ""))
    (let ((drawable (car (gimp-image-get-active-drawable image))))
      (if (> indexed 0)
          (begin
            (halvex-save image drawable (string-append prefix "source-" name ".png"))
            (halvex-write-text (string-append prefix "colormap-" name ".txt") (halvex-colormap-text image))))
      (if select
          (gimp-image-select-rectangle image CHANNEL-OP-REPLACE
                                       (car select) (cadr select) (caddr select) (cadddr select)))
      (plug-in-halvex-dither RUN-NONINTERACTIVE image drawable category algorithm palette preset settings)
      (halvex-save image drawable (string-append prefix "gimp-" name ".png"))
      (halvex-write-text (string-append prefix "mode-" name ".txt")
                         (number->string (car (gimp-image-base-type image))))
      (gimp-image-delete image))))

(define (halvex-dither-cases out samples)
  (let ((astronaut (halvex-load out samples "astronaut"))
        (alpha (halvex-load out samples "astronaut-alpha"))
        (gray (halvex-load out samples "camera-gray")))
    (halvex-case out astronaut "ordered" 0 #f "ordered" "bayer-8x8" "retro/ega" "" "{\"contrast\":60,\"scale\":2}")
    (halvex-case out alpha "preset" 0 #f "" "" "" "retro-gameboy" "{\"threshold\":40}")
    (halvex-case out astronaut "gimp-palette" 0 #f "error-diffusion" "atkinson" "Halvex Test" "" "")
    (halvex-case out alpha "oklab" 0 #f "error-diffusion" "jarvis-judice-ninke" "retro/nes" ""
                 "{\"match\":\"oklab\",\"linear\":true}")
    (halvex-case out astronaut "selection" 0 '(96 80 200 150) "error-diffusion" "floyd-steinberg" "retro/c64" "" "")
    (halvex-case out astronaut "indexed" 12 #f "ordered" "bayer-4x4" "colormap" "" "")
    (halvex-case out alpha "pixel-sort" 0 #f "creative" "pixel-sort" "modern/sunset" "" "{\"threshold\":30}")
    (halvex-case out gray "gray" 0 #f "halftone" "dot-halftone" "" "" "{\"lineScale\":1.5}")
    (gimp-image-delete astronaut)
    (gimp-image-delete alpha)
    (gimp-image-delete gray)))

; Refused calls on a small white layer: each must fail (GIMP prints the
; plug-in's message) and leave the layer white; refused-NAME.txt says what
; happened ("refused unchanged" when both hold).
(define (halvex-refused-cases out)
  (let* ((image (car (gimp-image-new 8 8 RGB)))
         (layer (car (gimp-layer-new image 8 8 RGB-IMAGE "white" 100 LAYER-MODE-NORMAL))))
    (gimp-image-insert-layer image layer 0 0)
    (gimp-drawable-fill layer FILL-WHITE)
    (for-each
      (lambda (call)
        (let* ((ran (catch #f (plug-in-halvex-dither RUN-NONINTERACTIVE image layer
                                                     (cadr call) (caddr call) (cadddr call) "" (car (cddddr call)))
                           #t))
               (pixel (cadr (gimp-drawable-get-pixel layer 3 3))))
          (halvex-write-text (string-append out "/refused-" (car call) ".txt")
                             (string-append (if ran "ran" "refused")
                                            (if (equal? pixel #(255 255 255)) " unchanged" " changed")))))
      '(("range" "" "" "" "{\"contrast\":150}")
        ("member" "" "" "" "{\"sharpness\":1}")
        ("algorithm" "ordered" "atkinson" "" "")
        ("palette" "" "" "No Such Palette" "")
        ("colormap" "" "" "colormap" "")))
    (gimp-image-delete image)))
