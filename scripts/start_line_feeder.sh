# Sourced by the run scripts: `run_with_start_line LINE PROGRAM [ARGS…]` runs
# the program with LINE and then this shell's own standard input on its
# standard input, and returns the program's exit status as soon as it ends.
#
# The rest of the input goes through a feeder, a subshell of this shell that
# reads it line by line itself (no child of its own reads the terminal), so
# ending the feeder leaves nothing that takes what the user types next. The
# input's end (Ctrl-D on a terminal) stops the program; Ctrl-C and a closed
# terminal's hang-up are left to the program. A closed terminal ends the
# feeder's input before its shell sends the hang-up: the feeder then holds on
# a second for the program to stop by the signal.
run_with_start_line() {
  local line="$1"
  shift
  exec 4<&0
  exec 3< <(
    trap '' INT HUP
    printf '%s\n' "$line"
    terminal=""
    [ -t 4 ] && terminal=1
    while IFS= read -r typed <&4 || [ -n "$typed" ]; do
      printf '%s\n' "$typed" || break
      typed=""
    done
    if [ -n "$terminal" ] && ! [ -t 4 ]; then sleep 1; fi
  )
  local feeder=$!
  trap : HUP
  local status=0
  "$@" <&3 3<&- 4<&- || status=$?
  exec 3<&- 4<&-
  # Waited for: a feeder still in its read when the shell takes the terminal
  # back would take what the user types next.
  kill "$feeder" 2>/dev/null || true
  wait "$feeder" 2>/dev/null || true
  return "$status"
}
