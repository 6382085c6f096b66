# Runs the real ppfmake (under an emulator such as Wine when one is given) and checks its texts,
# exit codes and files. One group of checks per CHECK value:
#   texts     c on a pair: "Done." alone on standard output, the patch's bytes; sizes that differ
#   refusals  exit codes of refused runs, "Done." last, nothing left behind
#   unicode   paths with non-ASCII letters and spaces
#   blocks    changes at every place in a compared block, and every 2nd byte changed over more
#             than two compared windows (each window's differences then go as one bit per
#             byte): round trips through c and a
#   large     images past 4 GiB (sparse files; needs truncate and dd on the host)
#   apply     a and u refuse what the volume cannot hold and leave the image as it was; the test
#             run; what s says of a bare patch (needs sh and printf on the host)
#   help      help and version on standard output; both sizes of a size refusal on the error stream
#   trust     v's verdicts; c -s's checksum lines against CMake's own MD5 and SHA-1; a refusing
#             an image that the lines do not describe, leaving it as it was
# cmake -DPPFMAKE=<exe> -DEMULATOR=<"wine" or empty> -DCHECK=<group> -DWORK=<folder>
#       -DVERSION=<project version> -P this
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
separate_arguments(emulator NATIVE_COMMAND "${EMULATOR}")

set(failures 0)
# check("<if condition>" "<what should hold>"): the condition is parsed as if() code.
macro(check condition message)
  cmake_language(EVAL CODE "if(${condition})\nset(_held TRUE)\nelse()\nset(_held FALSE)\nendif()")
  if(NOT _held)
    message(SEND_ERROR "FAILED: ${message}")
    math(EXPR failures "${failures} + 1")
  endif()
endmacro()

# Runs ppfmake with the arguments; sets rc, out and err (line ends normalised to LF).
function(ppfmake)
  execute_process(COMMAND ${emulator} "${PPFMAKE}" ${ARGN}
                  WORKING_DIRECTORY "${WORK}"
                  RESULT_VARIABLE code OUTPUT_VARIABLE o ERROR_VARIABLE e)
  string(REPLACE "\r\n" "\n" o "${o}")
  string(REPLACE "\r\n" "\n" e "${e}")
  set(rc "${code}" PARENT_SCOPE)
  set(out "${o}" PARENT_SCOPE)
  set(err "${e}" PARENT_SCOPE)
endfunction()

function(file_size path result)
  file(SIZE "${path}" size)
  set(${result} ${size} PARENT_SCOPE)
endfunction()

# The pair: 40,000 bytes of 'a'; the modified copy has 'X' at 100 and 'Y' at 20,000.
string(REPEAT "a" 100 run100)
string(REPEAT "a" 19899 run19899)
string(REPEAT "a" 19999 run19999)
set(original "${run100}a${run19899}a${run19999}")
set(modified "${run100}X${run19899}Y${run19999}")
# Records at 100, 20000 and the last byte, 10 bytes each, after header and block.
set(patch_size 1114)

if(CHECK STREQUAL "texts")
  file(WRITE "${WORK}/a.bin" "${original}")
  file(WRITE "${WORK}/b.bin" "${modified}")
  file(WRITE "${WORK}/short.bin" "${run100}")
  ppfmake(c a.bin b.bin p.ppf)
  check("rc EQUAL 0" "c exits with 0, not ${rc}")
  check("out STREQUAL \"Done.\n\"" "c prints Done. alone, not [${out}]")
  check("err STREQUAL \"\"" "c prints nothing on standard error, not [${err}]")
  file_size("${WORK}/p.ppf" size)
  check("size EQUAL ${patch_size}" "the patch has ${patch_size} bytes, not ${size}")
  file(READ "${WORK}/p.ppf" head LIMIT 60 HEX)
  string(REPEAT "20" 50 spaces)
  check("head STREQUAL \"505046333002${spaces}00010000\"" "the header is [${head}]")
  file(READ "${WORK}/p.ppf" records OFFSET 1084 HEX)
  check("records STREQUAL \"64000000000000000158204e0000000000000159\
3f9c0000000000000161\"" "the records are [${records}]")

  file(WRITE "${WORK}/p.ppf" "earlier")
  ppfmake(c a.bin short.bin p.ppf)
  check("rc EQUAL 3" "sizes that differ exit with 3, not ${rc}")
  check("out STREQUAL \"Error: bin files are different in size.\nDone.\n\""
        "sizes that differ print the exact text, not [${out}]")
  file(READ "${WORK}/p.ppf" kept)
  check("kept STREQUAL \"earlier\"" "an earlier patch is kept when sizes differ")

  ppfmake(a b.bin p.ppf)
  check("rc EQUAL 6" "applying a file that is no patch exits with 6, not ${rc}")
  check("out STREQUAL \"Done.\n\"" "a failed apply prints Done. last, not [${out}]")
  file(WRITE "${WORK}/t.bin" "${original}")
  ppfmake(c a.bin b.bin p.ppf)
  ppfmake(a t.bin p.ppf)
  check("rc EQUAL 0" "apply exits with 0, not ${rc}")
  file(READ "${WORK}/t.bin" patched)
  check("patched STREQUAL modified" "apply gives the modified file")

elseif(CHECK STREQUAL "refusals")
  file(WRITE "${WORK}/a.bin" "${original}")
  file(WRITE "${WORK}/b.bin" "${modified}")
  file(MAKE_DIRECTORY "${WORK}/folder")
  # items separated by spaces | expected code
  set(cases
      "c a.bin b.bin|1"
      "|1"
      "q a.bin b.bin p.ppf|1"
      "c -z a.bin b.bin p.ppf|1"
      "c missing.bin b.bin p.ppf|2"
      "c a.bin folder p.ppf|2"
      "c a.bin b.bin a.bin|8"
      "c a.bin b.bin B.BIN|8"
      "c a.bin b.bin nowhere/p.ppf|4"
      "c a.bin b.bin folder|14"
      "s a.bin|6")
  if(NOT EMULATOR)
    list(REMOVE_ITEM cases "c a.bin b.bin B.BIN|8")  # names differ in case on Linux
  endif()
  foreach(case IN LISTS cases)
    string(REGEX REPLACE "\\|.*" "" line "${case}")
    string(REGEX REPLACE ".*\\|" "" expected "${case}")
    separate_arguments(parts UNIX_COMMAND "${line}")
    ppfmake(${parts})
    check("rc EQUAL ${expected}" "[${parts}] exits with ${expected}, not ${rc}")
    check("out STREQUAL \"Done.\n\"" "[${parts}] prints Done. alone, not [${out}]")
    check("NOT err STREQUAL \"\"" "[${parts}] says why on standard error")
    file(GLOB left RELATIVE "${WORK}" "${WORK}/*")
    list(SORT left)
    check("left STREQUAL \"a.bin;b.bin;folder\"" "[${parts}] leaves only the inputs, not [${left}]")
    file(READ "${WORK}/a.bin" a)
    check("a STREQUAL original" "[${parts}] keeps the original")
  endforeach()
  # The system's reason, in its own words, after ours.
  ppfmake(c a.bin b.bin nowhere/p.ppf)
  check("err MATCHES \"cannot be created: [a-z][a-z ]+\\\\.\"" "the reason is given, not [${err}]")

elseif(CHECK STREQUAL "unicode")
  set(name_a "Ürsprüng ä.bin")
  set(name_b "mödifiziert ß.bin")
  set(name_p "Pätch ñ.ppf")
  file(WRITE "${WORK}/${name_a}" "${original}")
  file(WRITE "${WORK}/${name_b}" "${modified}")
  file(WRITE "${WORK}/тест.bin" "${original}")
  ppfmake(c "${name_a}" "${name_b}" "${name_p}")
  check("rc EQUAL 0" "c on Unicode paths exits with 0, not ${rc} [${err}]")
  check("out STREQUAL \"Done.\n\"" "c on Unicode paths prints Done., not [${out}]")
  check("EXISTS \"${WORK}/${name_p}\"" "the patch is at its Unicode path")
  ppfmake(a "тест.bin" "${name_p}")
  check("rc EQUAL 0" "apply on Unicode paths exits with 0, not ${rc} [${err}]")
  file(READ "${WORK}/тест.bin" patched)
  check("patched STREQUAL modified" "apply on a Unicode path gives the modified file")

elseif(CHECK STREQUAL "blocks")
  # One changed byte in each 4 KiB block, each at another place in the block's 64-byte steps
  # and in its tail: a comparison that misses any of them leaves it out of the patch.
  string(REPEAT "a" 4096 block)
  set(original "")
  set(modified "")
  set(letter 0)
  foreach(at 0 17 33 50 63 69 4095)
    math(EXPR after "4095 - ${at}")
    string(REPEAT "a" ${at} head)
    string(REPEAT "a" ${after} tail)
    string(APPEND original "${block}")
    string(SUBSTRING "BCDEFGH" ${letter} 1 changed)
    string(APPEND modified "${head}${changed}${tail}")
    math(EXPR letter "${letter} + 1")
  endforeach()
  string(REPEAT "a" 99 end)
  string(APPEND original "${end}a")
  string(APPEND modified "${end}Z")
  file(WRITE "${WORK}/a.bin" "${original}")
  file(WRITE "${WORK}/b.bin" "${modified}")
  file(WRITE "${WORK}/t.bin" "${original}")
  ppfmake(c -n a.bin b.bin p.ppf)
  check("rc EQUAL 0" "c exits with 0, not ${rc} [${err}]")
  ppfmake(a t.bin p.ppf)
  check("rc EQUAL 0" "a exits with 0, not ${rc} [${err}]")
  file(READ "${WORK}/t.bin" patched)
  check("patched STREQUAL modified" "the patched copy is the modified file")

  # 5 MiB with every 2nd byte changed, and a stretch of 100 changed bytes across the border of
  # the first two windows (2 MiB).
  string(REPEAT "aa" 1048550 original)
  string(REPEAT "ab" 1048550 modified)
  string(REPEAT "a" 100 same)
  string(REPEAT "Q" 100 changed)
  string(REPEAT "aa" 1572840 tail_a)
  string(REPEAT "ab" 1572840 tail_b)
  string(APPEND original "${same}${tail_a}")
  string(APPEND modified "${changed}${tail_b}")
  file(WRITE "${WORK}/a.bin" "${original}")
  file(WRITE "${WORK}/b.bin" "${modified}")
  file(WRITE "${WORK}/t.bin" "${original}")
  ppfmake(c a.bin b.bin dense.ppf)
  check("rc EQUAL 0" "c on every 2nd byte exits with 0, not ${rc} [${err}]")
  ppfmake(a t.bin dense.ppf)
  check("rc EQUAL 0" "a of every 2nd byte exits with 0, not ${rc} [${err}]")
  file(READ "${WORK}/t.bin" patched)
  check("patched STREQUAL modified" "every 2nd byte: the patched copy is the modified file")
  # 255-byte records at 264 bytes each with no undo data: the first byte of each is changed.
  file_size("${WORK}/dense.ppf" dense_size)
  check("dense_size LESS 5600000" "every 2nd byte: the patch is made of long records, not ${dense_size} bytes")
elseif(CHECK STREQUAL "large")
  find_program(TRUNCATE truncate)
  find_program(SH sh)
  if(NOT TRUNCATE OR NOT SH)
    message(STATUS "skipped: needs truncate and sh on the host")
    return()
  endif()
  # 4 GiB + 100 bytes; changes just below and above 4 GiB and at the last byte.
  set(length 4294967396)
  foreach(f a.bin b.bin t.bin)
    execute_process(COMMAND "${TRUNCATE}" -s ${length} "${WORK}/${f}")
  endforeach()
  execute_process(COMMAND "${SH}" -c
    "printf Q | dd of=b.bin bs=1 seek=4294967200 conv=notrunc 2>/dev/null && \
     printf R | dd of=b.bin bs=1 seek=4294967395 conv=notrunc 2>/dev/null"
    WORKING_DIRECTORY "${WORK}")
  ppfmake(c a.bin b.bin p.ppf)
  check("rc EQUAL 0" "c on 4 GiB images exits with 0, not ${rc} [${err}]")
  file_size("${WORK}/p.ppf" size)
  check("size EQUAL 1104" "the 4 GiB patch has 1104 bytes, not ${size}")
  file(READ "${WORK}/p.ppf" records OFFSET 1084 HEX)
  check("records STREQUAL \"a0ffffff00000000015163000000010000000152\""
        "the 4 GiB records are [${records}]")
  ppfmake(a t.bin p.ppf)
  check("rc EQUAL 0" "apply on a 4 GiB image exits with 0, not ${rc} [${err}]")
  file(READ "${WORK}/t.bin" tail OFFSET 4294967200 HEX)
  string(REPEAT "00" 194 zeros)
  check("tail STREQUAL \"51${zeros}52\"" "apply writes past 4 GiB")
elseif(CHECK STREQUAL "apply")
  find_program(SH sh)
  if(NOT SH)
    message(STATUS "skipped: needs sh on the host")
    return()
  endif()
  # Patches without validation block: a sound record at 0, then one at 2^50 (far past what any
  # disk here holds) or at 5,000 (grows the 1,000-byte image to 5,001 bytes).
  set(head "PPF30\\002%50s\\000\\000\\000\\000")
  set(at0 "\\000\\000\\000\\000\\000\\000\\000\\000\\003abc")
  execute_process(COMMAND "${SH}" -c
    "printf '${head}${at0}\\000\\000\\000\\000\\000\\000\\004\\000\\001x' '' > far.ppf && \
     printf '${head}${at0}\\210\\023\\000\\000\\000\\000\\000\\000\\001x' '' > grow.ppf"
    WORKING_DIRECTORY "${WORK}")
  string(REPEAT "i" 1000 image)
  file(WRITE "${WORK}/t.bin" "${image}")
  foreach(command "a" "a;-t")
    ppfmake(${command} t.bin far.ppf)
    check("rc EQUAL 4" "[${command}] with a record at 2^50 exits with 4, not ${rc}")
    check("out STREQUAL \"Done.\n\"" "[${command}] with a record at 2^50 prints Done., not [${out}]")
    check("err MATCHES \"^Error: t.bin: .*volume.*bytes\"" "[${command}] says why, not [${err}]")
    file(READ "${WORK}/t.bin" now)
    check("now STREQUAL image" "[${command}] with a record at 2^50 leaves the image as it was")
  endforeach()
  ppfmake(a -t t.bin grow.ppf)
  check("rc EQUAL 0" "a test run exits with 0, not ${rc} [${err}]")
  check("out STREQUAL \"Test run: the patch can be applied; nothing was written.\nDone.\n\""
        "a test run says so, not [${out}]")
  file(READ "${WORK}/t.bin" now)
  check("now STREQUAL image" "a test run writes nothing")
  ppfmake(a t.bin grow.ppf)
  check("rc EQUAL 0" "a growing patch applies, not ${rc} [${err}]")
  file_size("${WORK}/t.bin" size)
  check("size EQUAL 5001" "the image grows to 5001 bytes, not ${size}")
  ppfmake(s grow.ppf)
  check("out MATCHES \"Description:   none\n.*Image length:  at least 5001 bytes\n\
file_id.diz:   none\nDone.\n$\"" "s says none and the length, not [${out}]")

elseif(CHECK STREQUAL "help")
  foreach(item --help -h help)
    ppfmake(${item})
    check("rc EQUAL 0" "${item} exits with 0, not ${rc}")
    check("out MATCHES \"^ppfmake - .*Usage:.*Exit codes:.*\nDone.\n$\""
          "${item} prints the usage and Done. on standard output, not [${out}]")
    check("err STREQUAL \"\"" "${item} prints nothing on standard error, not [${err}]")
  endforeach()
  ppfmake(--version)
  check("rc EQUAL 0" "--version exits with 0, not ${rc}")
  check("out STREQUAL \"ppfmake ${VERSION}\nDone.\n\"" "--version prints [${out}]")
  ppfmake(x)
  check("rc EQUAL 1 AND err MATCHES \"Usage:\" AND out STREQUAL \"Done.\n\""
        "a usage error keeps the usage on standard error")
  file(WRITE "${WORK}/a.bin" "${original}")
  file(WRITE "${WORK}/short.bin" "${run100}")
  ppfmake(c a.bin short.bin p.ppf)
  check("out STREQUAL \"Error: bin files are different in size.\nDone.\n\""
        "sizes that differ print the exact text, not [${out}]")
  check("err STREQUAL \"Error: a.bin has 40000 bytes, short.bin has 100 bytes.\n\""
        "sizes that differ give both sizes on standard error, not [${err}]")

elseif(CHECK STREQUAL "trust")
  file(WRITE "${WORK}/a.bin" "${original}")
  file(WRITE "${WORK}/b.bin" "${modified}")
  ppfmake(c -s a.bin b.bin p.ppf)
  check("rc EQUAL 0 AND out STREQUAL \"Done.\n\"" "c -s exits with 0 and prints Done., not ${rc} [${out}] [${err}]")
  ppfmake(s p.ppf)
  file(MD5 "${WORK}/a.bin" md5_a)
  file(SHA1 "${WORK}/a.bin" sha1_a)
  file(SHA1 "${WORK}/b.bin" sha1_b)
  check("out MATCHES \"Original file: a.bin\n  Size:  40000 bytes\n  CRC32: [0-9a-f]+\n  MD5:   ${md5_a}\n  SHA-1: ${sha1_a}\nPatched file: b.bin\n.*SHA-1: ${sha1_b}\n\""
        "s shows the sums CMake computes, not [${out}]")
  ppfmake(v a.bin b.bin p.ppf)
  check("rc EQUAL 0 AND out STREQUAL \"The patch turns a.bin into b.bin.\nDone.\n\""
        "v says the patch turns a.bin into b.bin, not ${rc} [${out}] [${err}]")
  ppfmake(v a.bin a.bin p.ppf)
  string(FIND "${err}" "at offset 100 (0x64)" at)
  check("rc EQUAL 11 AND at GREATER -1"
        "v against the wrong modified file exits with 11 and names offset 100, not ${rc} [${err}]")
  string(REPEAT "a" 30000 head)
  string(REPEAT "a" 9999 rest)
  set(image_other "${head}b${rest}")
  string(SUBSTRING "${original}" 0 39999 image_short)
  set(says_other "it has the size expected (40,000 bytes) but another CRC32, MD5, SHA-1")
  set(says_short "the patch expects a file of 40,000 bytes and this file has 39,999 bytes")
  foreach(case other short)
    file(WRITE "${WORK}/t.bin" "${image_${case}}")
    ppfmake(a t.bin p.ppf)
    check("rc EQUAL 12" "a on the ${case} image exits with 12, not ${rc} [${err}]")
    string(FIND "${err}" "${says_${case}}" at)
    check("at GREATER -1" "a on the ${case} image says why, not [${err}]")
    file(READ "${WORK}/t.bin" now)
    check("now STREQUAL image_${case}" "a on the ${case} image leaves it as it was")
  endforeach()
  file(WRITE "${WORK}/t.bin" "${original}")
  ppfmake(a t.bin p.ppf)
  check("rc EQUAL 0" "a on the original exits with 0, not ${rc} [${err}]")
  file(READ "${WORK}/t.bin" patched)
  check("patched STREQUAL modified" "a with checked sums gives the modified file")

else()
  message(FATAL_ERROR "unknown CHECK ${CHECK}")
endif()

file(REMOVE_RECURSE "${WORK}")
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} check(s) failed")
endif()
