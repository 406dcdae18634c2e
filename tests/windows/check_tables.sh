#!/bin/sh
# Usage: check_tables.sh OBJDUMP FOLDER
# Reads the export and import tables of FOLDER/pictfilter.dll and
# FOLDER/pictkernel.dll and passes only when:
#   pictfilter.dll exports exactly DllMain @1, fltInfo @100, fltLoad @101 and
#     fltSave @102, by name and ordinal, with plain (undecorated) names;
#   pictkernel.dll exports the nine kernel operations by ordinal only;
#   every import of pictfilter.dll from pictkernel.dll is by ordinal, and it
#     imports nothing but pictkernel.dll, KERNEL32.dll and msvcrt.dll.
# Wine loads a DLL whose ordinal imports are missing and fails only at the
# first call, where Windows refuses to load it, so this is checked here.
objdump=$1 folder=$2
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# "ORDINAL NAME" per export ("ORDINAL -" when it has no name), sorted.
exports() {
  "$objdump" -p "$1" | awk '
    /^Export Address Table -- Ordinal Base/ { base = $NF; section = "address"; next }
    /^\[Ordinal\/Name Pointer\] Table/ { section = "names"; next }
    /^$/ { section = "" }
    section == "address" && /\+base\[/ {
      sub(/.*\+base\[ */, ""); sub(/\].*/, ""); ordinal[$0] = 1 }
    section == "names" && /^\t\[/ {
      line = $0; sub(/^\t\[ */, "", line); index_ = line; sub(/\].*/, "", index_)
      name = line; sub(/^[0-9]+\] /, "", name); names[index_ + base] = name }
    END { for (o in ordinal) print o, (o in names ? names[o] : "-") }' | sort -n
}

# "DLL KIND ORDINAL-OR-NAME" per import; KIND is "ordinal" or "name".
imports() {
  "$objdump" -p "$1" | awk '
    function hex(text,   i, value) {
      value = 0
      for (i = 1; i <= length(text); i++)
        value = value * 16 + index("0123456789abcdef", substr(text, i, 1)) - 1
      return value }
    /^\tDLL Name: / { dll = $3; next }
    /^$/ { if (dll != "" && seen) dll = ""; seen = 0 }
    dll != "" && /^\tvma:/ { seen = 1; next }
    dll != "" && seen && /^\t[0-9a-f]+\t/ {
      vma = $1; n = length(vma)
      top = substr(vma, 1, 1)
      if ((n == 8 || n == 16) && top ~ /[89a-f]/) {
        # Ordinal flag set: the low 16 bits are the ordinal.
        print dll, "ordinal", hex(substr(vma, n - 3)) }
      else print dll, "name", $3 }'
}

check_module() {
  dll=$folder/pictfilter.dll
  want="1 DllMain
100 fltInfo
101 fltLoad
102 fltSave"
  got=$(exports "$dll")
  [ "$got" = "$want" ] || fail "$dll exports
$got
expected
$want"
  table=$(imports "$dll")
  others=$(echo "$table" | awk '$1 != "pictkernel.dll" && $1 != "KERNEL32.dll" && $1 != "msvcrt.dll" {print $1}' | sort -u)
  [ -z "$others" ] || fail "$dll imports from $(echo $others)"
  by_name=$(echo "$table" | awk '$1 == "pictkernel.dll" && $2 != "ordinal" {print $3}')
  [ -z "$by_name" ] || fail "$dll imports from pictkernel.dll by name: $(echo $by_name)"
  ordinals=$(echo "$table" | awk '$1 == "pictkernel.dll" && $2 == "ordinal" {print $3}' | sort -n | tr '\n' ' ')
  [ "$ordinals" = "146 183 203 208 217 218 219 220 221 " ] ||
    fail "$dll imports these ordinals from pictkernel.dll: $ordinals"
}

check_kernel() {
  dll=$folder/pictkernel.dll
  want="146 -
183 -
203 -
208 -
217 -
218 -
219 -
220 -
221 -"
  got=$(exports "$dll")
  [ "$got" = "$want" ] || fail "$dll exports
$got
expected the nine operations by ordinal only"
  others=$(imports "$dll" | awk '$1 != "KERNEL32.dll" && $1 != "msvcrt.dll" {print $1}' | sort -u)
  [ -z "$others" ] || fail "$dll imports from $(echo $others)"
}

for dll in "$folder/pictfilter.dll" "$folder/pictkernel.dll"; do
  [ -f "$dll" ] || { echo "FAIL: $dll missing"; exit 1; }
done
check_module
check_kernel
if [ $failures -ne 0 ]; then exit 1; fi
echo "tables of $folder: pictfilter.dll exports DllMain @1 fltInfo @100 fltLoad @101 fltSave @102;" \
  "pictkernel.dll exports 9 ordinals, all imported by ordinal"
