# What the comparisons of the Linux build with the Windows one under wine share; sourced.
wine=${PCKEXTRACT_WINE:-$(command -v wine64 || echo /usr/lib/wine/wine64)}
export WINEDEBUG=-all
passed=0 failed=0

# Every path below a directory with its kind and, for files, a digest of its bytes.
tree() {
  (cd "$1" && find . -mindepth 1 -printf '%y %p\n' | sort | while read -r kind path; do
    if [ "$kind" = f ]; then
      echo "$kind $path $(sha256sum <"$path" | cut -c1-16)"
    else
      echo "$kind $path"
    fi
  done)
}

# A Windows-only case: what the file $2 holds against what is written down ($3).
expect() {
  local label=$1 got
  got=$(cat "$2")
  if [ "$got" = "$3" ]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    printf 'windows case %s: got\n%s\n' "$label" "$got"
  fi
}

# The count of passes and failures; fails when there is one.
summary() {
  echo "$passed passed, $failed failed"
  [ "$failed" -eq 0 ]
}
