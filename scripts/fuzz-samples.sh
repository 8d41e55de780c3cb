#!/usr/bin/env bash
# Fuzzes the sample loader (SampleBank::load) with libFuzzer for a bounded time, one target per
# file format (wav, aiff, flac, ogg, mp3), all formats at once, each in libFuzzer's fork mode
# with the machine's cores shared out between them, so that a run goes on past its findings and
# reports them all.
# Builds with clang, coverage, AddressSanitizer and UndefinedBehaviorSanitizer in its own build
# directory, starts from small real files made by sox, flac, oggenc, lame and ffmpeg, and keeps
# every input that crashes, trips a sanitizer, loads slowly for the audio it keeps or needs too
# much memory as an artifact. Prints the executions and findings per format and fails if any
# format has a finding. Not part of the default build or test run.
# Slow for what it keeps (fuzz/SampleFuzz.cpp): a load that keeps F frames of a stream of D
# channels may take 0.5 s + 4 x F x (perFrame + D x perChannelFrame), with both costs measured
# in the fuzzing process itself, right after the load, on tones of 2^20 frames in the same
# format in 2 and 8 channels (MP3: silence in 1 and 2), loaded through the same loader. A
# compressed input may rightly keep 2048 frames a byte, so a big load is not a slow one.
# Usage: scripts/fuzz-samples.sh [seconds]   (default 600)
#        CORVANE_FUZZ_FORMATS="ogg mp3" scripts/fuzz-samples.sh [seconds]   (only those formats)
# Work folders: build-fuzz-samples/corpus/<format>/{seeds,found,artifacts,fuzz.log}; the
# artifacts of an earlier run are moved to artifacts.<date> when the next one starts. Every
# finding is an artifact (crash-, timeout-, oom- or leak-<hash>), whichever job found it; the
# log keeps each finding's error lines but not its stack.
# To replay a finding: build-fuzz-samples/fuzz/CorvaneSampleFuzz<Format> <artifact>; adding
# -malloc_limit_mb=16 shows the stack of the first large allocation of a memory finding.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${CORVANE_FUZZ_SAMPLES_BUILD_DIR:-$root/build-fuzz-samples}"
seconds="${1:-600}"
all_formats=(wav aiff flac ogg mp3)
read -r -a formats <<< "${CORVANE_FUZZ_FORMATS:-${all_formats[*]}}"

for f in "${formats[@]}"; do
    case " ${all_formats[*]} " in
        *" $f "*) ;;
        *) echo "fuzz-samples: unknown format '$f' (known: ${all_formats[*]})" >&2; exit 2 ;;
    esac
done
if [ ${#formats[@]} -eq 0 ]; then
    echo "fuzz-samples: CORVANE_FUZZ_FORMATS names no format" >&2
    exit 2
fi
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || [ "$seconds" -eq 0 ]; then
    echo "fuzz-samples: seconds must be a positive whole number, not '$seconds'" >&2
    exit 2
fi

# Inputs up to 16 KiB; every seed is a few KB. The loader lets a compressed file yield only a
# bounded number of frames per byte (maxFramesPerCompressedByte in engine/SampleBank.cpp,
# 2048), so the input size bounds the audio a legitimate load decodes and keeps, and with
# it the time and memory such a load may take: at 2048 frames a byte, 16 KiB is at most 32 Mi
# frames (256 MB of stereo floats), and up to 192 kHz the loader's 120 s cap is the smaller
# bound anyway. Larger inputs would mostly buy loads that are slow only because they are big.
max_len=16384

"$root/scripts/install-deps.sh" fuzz

# The whole tree is instrumented, so a report may come from our code, the framework's readers
# or our readers around the system's codec libraries. Undefined behaviour is fatal, like a
# sanitizer's memory report.
sanitize="-fsanitize=address,undefined,fuzzer-no-link -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
cmake -S "$root" -B "$build_dir" -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_C_FLAGS="$sanitize" \
    -DCMAKE_CXX_FLAGS="$sanitize" \
    -DCORVANE_BUILD_TESTS=OFF -DCORVANE_BUILD_BENCH=OFF -DCORVANE_BUILD_FUZZ=ON

target_of() { echo "CorvaneSampleFuzz${1^}"; }
targets=()
for f in "${formats[@]}"; do
    targets+=("$(target_of "$f")")
done
cmake --build "$build_dir" -j"$(nproc)" --target "${targets[@]}"

# ---------------------------------------------------------------------------------------------
# Seeds: short tones in the layouts each format's writers commonly produce, 0.05 to 0.5 s.
# They are made again on every run; found/ keeps what earlier runs discovered.
corpus="$build_dir/corpus"
scratch="$(mktemp -d "$build_dir/seed-work.XXXXXX")"
trap 'rm -rf "$scratch"' EXIT

# tone <file> <rate> <channels> <seconds> [sox output options...]: two sines at -3 dB, one per
# channel, undithered so that the same tools give the same bytes.
tone() {
    local out="$1" rate="$2" channels="$3" length="$4"
    shift 4
    sox -D -n -r "$rate" -c "$channels" "$@" "$out" synth "$length" sine 440 sine 660 gain -3
}

# Raw little-endian signed input for the flac command: <file> <rate> <channels> <bits> <seconds>.
raw_tone() {
    tone "$1" "$2" "$3" "$5" -t raw -e signed-integer -b "$4" -L
}

ffmpeg_tone() {   # <file> <rate> <channels> <seconds> [ffmpeg output options...]
    local out="$1" rate="$2" channels="$3" length="$4"
    shift 4
    local layout=mono
    [ "$channels" -eq 2 ] && layout=stereo
    ffmpeg -nostdin -v error -y -f lavfi -i "sine=f=440:d=$length:r=$rate" \
        -af "aformat=channel_layouts=$layout,volume=0.7" "$@" "$out"
}

seeds_wav() {
    local d="$1"
    tone "$d/mono16-44k.wav" 44100 1 0.1 -b 16
    tone "$d/stereo16-22k.wav" 22050 2 0.15 -b 16
    tone "$d/stereo24-22k-extensible.wav" 22050 2 0.1 -b 24
    tone "$d/mono24-96k-plain.wav" 96000 1 0.04 -b 24 -t wavpcm
    tone "$d/stereo-float32-16k.wav" 16000 2 0.1 -e floating-point -b 32
    tone "$d/mono-float64-8k.wav" 8000 1 0.1 -e floating-point -b 64
    tone "$d/mono32-48k.wav" 48000 1 0.05 -e signed-integer -b 32
    tone "$d/mono8-8k.wav" 8000 1 0.5 -e unsigned-integer -b 8
    tone "$d/quad16-22k-extensible.wav" 22050 4 0.05 -b 16
    tone "$d/mono-alaw-8k.wav" 8000 1 0.2 -e a-law
    ffmpeg_tone "$d/rf64-mono16-22k.wav" 22050 1 0.1 -c:a pcm_s16le -rf64 always
    ffmpeg_tone "$d/rf64-stereo24-16k.wav" 16000 2 0.1 -c:a pcm_s24le -rf64 always
    ffmpeg_tone "$d/bext-info-mono16-22k.wav" 22050 1 0.1 -c:a pcm_s16le -write_bext 1 \
        -metadata title=Take -metadata artist=Someone -metadata date=2023
    ffmpeg_tone "$d/ffmpeg-stereo8-11k.wav" 11025 2 0.3 -c:a pcm_u8
    ffmpeg_tone "$d/ffmpeg-stereo-float32-8k.wav" 8000 2 0.2 -c:a pcm_f32le
}

seeds_aiff() {
    local d="$1"
    tone "$d/mono16-44k.aiff" 44100 1 0.1 -b 16
    tone "$d/stereo24-22k.aiff" 22050 2 0.1 -b 24
    tone "$d/mono8-8k.aiff" 8000 1 0.3 -b 8
    tone "$d/mono32-16k.aiff" 16000 1 0.1 -e signed-integer -b 32
    tone "$d/aifc-none-stereo16-22k.aiff" 22050 2 0.1 -b 16 -t aifc
    tone "$d/aifc-fl32-mono-16k.aiff" 16000 1 0.1 -e floating-point -b 32 -t aifc
    ffmpeg_tone "$d/ffmpeg-name-mono16-22k.aiff" 22050 1 0.1 -f aiff -c:a pcm_s16be -metadata title=Take
    ffmpeg_tone "$d/ffmpeg-aifc-sowt-stereo16-22k.aiff" 22050 2 0.1 -f aiff -c:a pcm_s16le
    ffmpeg_tone "$d/ffmpeg-aifc-fl32-mono-16k.aiff" 16000 1 0.1 -f aiff -c:a pcm_f32be
    ffmpeg_tone "$d/ffmpeg-id3-mono24-22k.aiff" 22050 1 0.1 -f aiff -c:a pcm_s24be -write_id3v2 1 \
        -metadata title=Take -metadata artist=Someone
    ffmpeg_tone "$d/ffmpeg-aifc-alaw-8k.aiff" 8000 1 0.2 -f aiff -c:a pcm_alaw
}

seeds_flac() {
    local d="$1" w="$scratch/flac"
    mkdir -p "$w"
    local raw=(--force-raw-format --endian=little --sign=signed)
    raw_tone "$w/m44.raw" 44100 1 16 0.2
    raw_tone "$w/s22-24.raw" 22050 2 24 0.1
    raw_tone "$w/s22-16.raw" 22050 2 16 0.1
    raw_tone "$w/m8-8.raw" 8000 1 8 0.3
    raw_tone "$w/m96.raw" 96000 1 16 0.05
    raw_tone "$w/s48.raw" 48000 2 16 0.05
    flac -s -f --no-padding -8 "${raw[@]}" --channels=1 --bps=16 --sample-rate=44100 -o "$d/flac-8-mono16-44k.flac" "$w/m44.raw"
    flac -s -f --no-padding -0 "${raw[@]}" --channels=2 --bps=24 --sample-rate=22050 -o "$d/flac-0-stereo24-22k.flac" "$w/s22-24.raw"
    flac -s -f --no-padding -5 -b 256 -T TITLE=Take -T ARTIST=Someone "${raw[@]}" --channels=1 --bps=8 --sample-rate=8000 \
        -o "$d/flac-tags-blocksize256-mono8-8k.flac" "$w/m8-8.raw"
    flac -s -f --no-padding -S - "${raw[@]}" --channels=1 --bps=16 --sample-rate=96000 -o "$d/flac-noseektable-mono16-96k.flac" "$w/m96.raw"
    # flac warns about the missing MD5 sum even when silenced.
    flac -s -f --no-padding --no-md5-sum "${raw[@]}" --channels=2 --bps=16 --sample-rate=22050 \
        -o "$d/flac-nomd5-stereo16-22k.flac" "$w/s22-16.raw" 2> >(grep -v "MD5 computation disabled" >&2)
    flac -s -f --padding=64 -m -b 4608 "${raw[@]}" --channels=2 --bps=16 --sample-rate=48000 -o "$d/flac-padding-stereo16-48k.flac" "$w/s48.raw"
    # ffmpeg pads its headers with 8 KB unless told otherwise.
    ffmpeg_tone "$d/ffmpeg-mono16-44k.flac" 44100 1 0.2 -c:a flac -metadata_header_padding 0
    ffmpeg_tone "$d/ffmpeg-0-stereo24-22k.flac" 22050 2 0.1 -c:a flac -sample_fmt s32 -compression_level 0 \
        -metadata_header_padding 0 -metadata title=Take
    tone "$d/sox-mono16-8k.flac" 8000 1 0.3 -b 16
    tone "$d/sox-0-stereo16-22k.flac" 22050 2 0.1 -b 16 -C 0
}

seeds_ogg() {
    local d="$1" w="$scratch/ogg"
    mkdir -p "$w"
    tone "$w/m22.wav" 22050 1 0.3 -b 16
    tone "$w/s44.wav" 44100 2 0.2 -b 16
    tone "$w/m8.wav" 8000 1 0.5 -b 16
    tone "$w/s48.wav" 48000 2 0.1 -b 16
    oggenc -Q -s 1 -q 0 -o "$d/oggenc-q0-mono-22k.ogg" "$w/m22.wav"
    oggenc -Q -s 2 -q -1 -o "$d/oggenc-qm1-stereo-44k.ogg" "$w/s44.wav"
    oggenc -Q -s 3 -q 2 -c TITLE=Take -c ARTIST=Someone -o "$d/oggenc-tags-mono-8k.ogg" "$w/m8.wav"
    oggenc -Q -s 4 -q 6 -o "$d/oggenc-q6-stereo-48k.ogg" "$w/s48.wav"
    oggenc -Q -s 5 --managed -b 32 -o "$d/oggenc-managed-mono-22k.ogg" "$w/m22.wav"
    # Chained files: two links one after the other, alike and with different rates.
    cat "$d/oggenc-q0-mono-22k.ogg" "$d/oggenc-managed-mono-22k.ogg" > "$d/oggenc-chained.ogg"
    cat "$d/oggenc-q0-mono-22k.ogg" "$d/oggenc-tags-mono-8k.ogg" > "$d/oggenc-chained-rates.ogg"
    ffmpeg_tone "$d/ffmpeg-libvorbis-mono-22k.ogg" 22050 1 0.3 -c:a libvorbis -q:a 0
    ffmpeg_tone "$d/ffmpeg-libvorbis-tags-mono-8k.ogg" 8000 1 0.4 -c:a libvorbis -b:a 32k -metadata title=Take
    # ffmpeg's own Vorbis encoder is experimental, and its codebooks differ from libvorbis's.
    ffmpeg_tone "$d/ffmpeg-vorbis-stereo-44k.ogg" 44100 2 0.2 -c:a vorbis -strict -2
}

seeds_mp3() {
    local d="$1" w="$scratch/mp3"
    mkdir -p "$w"
    tone "$w/m44.wav" 44100 1 0.3 -b 16
    tone "$w/s44.wav" 44100 2 0.5 -b 16
    tone "$w/m22.wav" 22050 1 0.5 -b 16
    tone "$w/s16.wav" 16000 2 0.4 -b 16
    tone "$w/m8.wav" 8000 1 0.5 -b 16
    tone "$w/s48.wav" 48000 2 0.2 -b 16
    tone "$w/m32.wav" 32000 1 0.3 -b 16
    lame --quiet -b 128 "$w/m44.wav" "$d/lame-cbr128-mono-44k.mp3"
    lame --quiet -V 5 "$w/s44.wav" "$d/lame-vbr-stereo-44k.mp3"
    lame --quiet -b 32 "$w/m22.wav" "$d/lame-mpeg2-cbr32-mono-22k.mp3"
    lame --quiet -V 7 "$w/s16.wav" "$d/lame-mpeg2-vbr-stereo-16k.mp3"
    lame --quiet -b 16 "$w/m8.wav" "$d/lame-mpeg25-cbr16-mono-8k.mp3"
    lame --quiet -t -b 64 "$w/m22.wav" "$d/lame-notag-mpeg2-mono-22k.mp3"
    lame --quiet -t -b 96 --resample 48 "$w/s48.wav" "$d/lame-notag-stereo-48k.mp3"
    lame --quiet -b 64 --tt Take --ta Someone --add-id3v2 "$w/m32.wav" "$d/lame-id3v2-mono-32k.mp3"
    lame --quiet -b 48 --tt Take --id3v1-only "$w/m22.wav" "$d/lame-id3v1-mono-22k.mp3"
    lame --quiet --freeformat -b 200 "$w/m44.wav" "$d/lame-freeformat-mono-44k.mp3"
    lame --quiet --abr 56 -m j "$w/s44.wav" "$d/lame-abr-joint-stereo.mp3"
    ffmpeg -nostdin -v error -y -i "$w/m44.wav" -c:a libmp3lame -b:a 64k "$d/ffmpeg-id3v24-mono-44k.mp3"
    ffmpeg -nostdin -v error -y -i "$w/s16.wav" -c:a libmp3lame -q:a 6 -write_xing 0 -id3v2_version 0 \
        "$d/ffmpeg-noxing-stereo-16k.mp3"
    ffmpeg -nostdin -v error -y -i "$w/m22.wav" -c:a libmp3lame -b:a 32k -metadata title=Take -id3v2_version 3 \
        -write_id3v1 1 "$d/ffmpeg-id3v23-id3v1-mono-22k.mp3"
    if ffmpeg -hide_banner -encoders 2>/dev/null | grep -q ' libshine '; then
        ffmpeg -nostdin -v error -y -i "$w/s48.wav" -c:a libshine -b:a 64k "$d/ffmpeg-shine-stereo-48k.mp3"
    fi
}

for f in "${formats[@]}"; do
    dir="$corpus/$f"
    rm -rf "$dir/seeds" "$dir/tmp"
    mkdir -p "$dir/seeds" "$dir/found" "$dir/tmp"
    # Findings of earlier runs are kept aside, so that artifacts/ holds this run's only.
    if [ -d "$dir/artifacts" ] && [ -n "$(ls -A "$dir/artifacts")" ]; then
        mv "$dir/artifacts" "$dir/artifacts.$(date +%Y%m%d-%H%M%S)"
    fi
    mkdir -p "$dir/artifacts"
    "seeds_$f" "$dir/seeds"

    for seed in "$dir/seeds"/*; do
        size=$(stat -c %s "$seed")
        if [ "$size" -gt "$max_len" ]; then
            echo "fuzz-samples: seed $seed is $size bytes, more than the $max_len the fuzzer reads" >&2
            exit 1
        fi
    done
    echo "fuzz-samples: $f: $(ls "$dir/seeds" | wc -l) seeds, $(ls "$dir/found" | wc -l) found before"
done

# ---------------------------------------------------------------------------------------------
# All formats at once, each in fork mode: its process runs jobs, child processes of a second
# to five minutes each, as many at a time as its share of the cores, and merges what they find
# into found/. A job that crashes, times out or runs out of memory leaves its input in
# artifacts/, and the run goes on with the next job. The harness itself aborts, as a crash, on
# a load slow for what it keeps or over its memory bound; -timeout is only the backstop for a
# load that never returns, above the longest a legitimate input takes under the harness's
# check (a load of 32 Mi frames, up to a few seconds under the sanitizers, timed twice, and
# its references), and the RSS limit sits above the largest heap the harness allows (64 MB
# plus four times 120 s of 768 kHz stereo).
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"

fork_jobs=$(( $(nproc) / ${#formats[@]} ))
[ "$fork_jobs" -ge 1 ] || fork_jobs=1

pids=()
trap 'rm -rf "$scratch"; [ ${#pids[@]} -gt 0 ] && kill "${pids[@]}" 2>/dev/null; exit 130' INT TERM
for f in "${formats[@]}"; do
    dir="$corpus/$f"
    echo "fuzz-samples: fuzzing $f for $seconds s in $fork_jobs jobs at a time, log in $dir/fuzz.log"
    TMPDIR="$dir/tmp" "$build_dir/fuzz/$(target_of "$f")" \
        -fork="$fork_jobs" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
        -max_total_time="$seconds" -max_len="$max_len" -timeout=60 -rss_limit_mb=4096 \
        -artifact_prefix="$dir/artifacts/" \
        "$dir/found" "$dir/seeds" > "$dir/fuzz.log" 2>&1 &
    pids+=($!)
done

codes=()
for i in "${!pids[@]}"; do
    code=0
    wait "${pids[$i]}" || code=$?
    codes+=("$code")
done
pids=()

# ---------------------------------------------------------------------------------------------
# Fork mode prints no final statistics. It starts with "INFO: -fork=<jobs>: <n> seed inputs",
# prints "#<executions>: cov: <c> ft: <f> corp: <inputs> exec/s <of that job> ... time: <s>s
# job: <id> ..." as each job ends, with the executions of all jobs so far, and ends with
# "INFO: exiting: <code> time: <s>s". Jobs still running at the end are not counted.
last_of() {   # <log> <sed expression>: its last match in the log
    local value
    value=$(sed -nE "$2" "$1" | tail -n 1)
    echo "${value:-?}"
}

failed=0
echo
printf '%-6s %12s %8s %8s %10s %9s  %s\n' format execs seconds "execs/s" "new units" findings exit
for i in "${!formats[@]}"; do
    f="${formats[$i]}"
    dir="$corpus/$f"
    log="$dir/fuzz.log"
    findings=$(find "$dir/artifacts" -type f | wc -l)
    execs=$(last_of "$log" 's/^#([0-9]+): cov: .*/\1/p')
    corp=$(last_of "$log" 's/^#[0-9]+: cov: .* corp: ([0-9]+) .*/\1/p')
    seeds=$(last_of "$log" 's/^INFO: -fork=[0-9]+: ([0-9]+) seed inputs.*/\1/p')
    took=$(last_of "$log" 's/^(INFO: exiting: -?[0-9]+|#[0-9]+: cov: .*) time: ([0-9]+)s.*/\2/p')
    rate="?"
    new="?"
    if [[ "$execs$took" =~ ^[0-9]+$ ]] && [ "$took" -gt 0 ]; then
        rate=$(( execs / took ))
    fi
    if [[ "$corp$seeds" =~ ^[0-9]+$ ]]; then
        new=$(( corp - seeds ))
    fi
    printf '%-6s %12s %8s %8s %10s %9s  %s\n' "$f" "$execs" "$took" "$rate" "$new" "$findings" "${codes[$i]}"
    if [ "$findings" -gt 0 ] || [ "${codes[$i]}" -ne 0 ]; then
        failed=1
    fi
done

for f in "${formats[@]}"; do
    dir="$corpus/$f"
    if [ -n "$(ls -A "$dir/artifacts")" ]; then
        echo
        echo "$f findings (log: $dir/fuzz.log):"
        find "$dir/artifacts" -type f | sort | sed 's/^/  /'
        # The error lines fork mode copies from each crashed job's log, most frequent first.
        grep -E "ERROR: |runtime error:" "$dir/fuzz.log" | sed -E 's/^==[0-9]+== ?//' | sort | uniq -c | sort -rn \
            | head -n 20 | sed 's/^/  /' || true
    fi
done

exit "$failed"
