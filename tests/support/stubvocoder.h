#pragma once

#include "common/outputtemporary.h"
#include "tests/support/stubprogram.h"

// A stand-in vocoder that reports like the real one with
// VOCODER_PROGRESS=lines. What it does depends on its first argument (the
// modulator text):
//   finish   progress 0 to 100, writes the output (the sixth argument),
//            then "wrote 7.020 44100 2"; exit 0
//   fail     progress to 12, two message lines; exit 1
//   nofile   one line of text, no output; exit 0
//   crash    ends itself with SIGSEGV
//   wait     writes its unfinished output, named as vocoder names it, beside
//            the file the output names (through symbolic links), and waits
//            for a file "release" in the working folder; then puts the
//            output in place and says so. SIGTERM removes the unfinished
//            output and ends it. It also ends once the working folder is
//            gone, so that no stand-in outlives the test that started it.
//   placed   puts the output in place at once, then waits for "release"
//            before it says so; SIGTERM ends it there with exit status 0,
//            as vocoder, which ignores it once its output is in place, ends
//   late     waits for "release" like wait, then fails with a message
inline bool writeStubVocoder(const QString& folder)
{
    return writeStubProgram(folder, "vocoder",
        "trap '' PIPE\n"
        "out=$6\n"
        "unfinished() {\n"
        "  target=$(readlink -f -- \"$out\" || echo \"$out\")\n"
        "  tmp=\"$(dirname -- \"$target\")/.vocoder-$$-"
            + QByteArray::fromStdString(thisHostTag())
            + "-Stub01\"\n"
              "}\n"
              "release() {\n"
              "  while [ ! -e release ]; do\n"
              "    [ -d \"$PWD\" ] || exit 1\n"
              "    sleep 0.05\n"
              "  done\n"
              "}\n"
              "case \"$1\" in\n"
              "finish)\n"
              "  for p in 0 25 50 75 100; do echo \"progress $p\" >&2; done\n"
              "  echo 'vocoder: warning: 3 of 600 samples were past full scale and were clipped' >&2\n"
              "  printf 'RIFF' > \"$out\"\n"
              "  echo 'wrote 7.020 44100 2' >&2 ;;\n"
              "fail)\n"
              "  echo 'progress 0' >&2; echo 'progress 12' >&2\n"
              "  echo \"vocoder: MODULATOR '$2' cannot be read: No such file or directory\" >&2\n"
              "  echo 'vocoder: check the name, or choose the file with the ... button' >&2\n"
              "  exit 1 ;;\n"
              "nofile)\n"
              "  echo 'usage: vocoder MODULATOR CARRIER CHUNK_LENGTH CHUNK_OVERLAP BAND_COUNT OUTPUT' ;;\n"
              "crash)\n"
              "  echo 'progress 40' >&2; kill -SEGV $$ ;;\n"
              "wait)\n"
              "  unfinished; printf 'NEW TAKE' > \"$tmp\"\n"
              "  trap 'rm -f \"$tmp\"; exit 143' TERM\n"
              "  echo 'progress 30' >&2\n"
              "  release\n"
              "  mv \"$tmp\" \"$target\"\n"
              "  echo 'progress 100' >&2\n"
              "  echo 'wrote 1.500 22050 1' >&2 ;;\n"
              "placed)\n"
              "  unfinished; printf 'NEW TAKE' > \"$tmp\"; mv \"$tmp\" \"$target\"\n"
              "  trap 'exit 0' TERM\n"
              "  echo 'progress 99' >&2\n"
              "  release\n"
              "  echo 'progress 100' >&2\n"
              "  echo 'wrote 1.500 22050 1' >&2 ;;\n"
              "late)\n"
              "  release\n"
              "  echo 'vocoder: OUTPUT cannot be written: the disk is full' >&2; exit 1 ;;\n"
              "esac\n");
}
