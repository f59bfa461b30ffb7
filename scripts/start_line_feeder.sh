# Sourced by the run scripts: `run_with_start_line LINE PROGRAM [ARGS…]` runs
# the program with LINE and then this shell's own standard input on its
# standard input, and returns the program's exit status once it has ended.
#
# The rest of the input goes through a feeder, a subshell of this shell that
# reads it line by line itself (no child of its own reads the terminal), so
# ending the feeder leaves nothing that takes what the user types next. The
# input's end (Ctrl-D on a terminal) stops the program; Ctrl-C and a closed
# terminal's hang-up reach the program from the terminal. A closed terminal
# ends the feeder's input before its shell sends the hang-up: the feeder then
# keeps the program's input open until the program has ended (at most a
# minute, for a hang-up that never comes).
#
# The program runs beside this shell, which passes on a TERM, INT or HUP sent
# to it and waits for the program's end: a script ended from outside ends
# with its program, never before it. A watcher that ignores those signals
# starts the program, waits for it and tells its pid and then its status: a
# wait of this shell that a trapped signal cuts short loses the status of a
# child it reaped in that moment.
run_with_start_line() {
  local line="$1"
  shift
  local program="" asked=""
  trap 'asked=TERM; [ -z "$program" ] || kill -s TERM "$program" 2>/dev/null || true' TERM
  trap 'asked=INT; [ -z "$program" ] || kill -s INT "$program" 2>/dev/null || true' INT
  trap 'asked=HUP; [ -z "$program" ] || kill -s HUP "$program" 2>/dev/null || true' HUP
  exec 4<&0
  exec 3< <(
    trap '' INT HUP
    printf '%s\n' "$line"
    terminal="" typed=""  # a read failing (a closed terminal) sets no typed
    [ -t 4 ] && terminal=1
    while IFS= read -r typed <&4 || [ -n "$typed" ]; do
      printf '%s\n' "$typed" || break
      typed=""
    done
    # Ended by this shell once the program is gone.
    if [ -n "$terminal" ] && ! [ -t 4 ]; then exec sleep 60; fi
  )
  local feeder=$!
  exec 5>&1
  exec 6< <(
    trap '' TERM INT HUP
    # Started in the background, a command would ignore SIGINT: the subshell
    # gives it back its default, and the others this watcher ignores.
    ( trap - INT QUIT TERM HUP; exec "$@" ) <&3 >&5 3<&- 4<&- 5>&- &
    exec 3<&- 4<&- 5>&-
    printf '%s\n' "$!"
    code=0
    wait "$!" || code=$?
    printf '%s\n' "$code"
  )
  local watcher=$! status=""
  exec 5>&-
  # The read goes on through the traps: nothing read is lost to them.
  IFS= read -r program <&6 || true
  [ -z "$asked" ] || [ -z "$program" ] || kill -s "$asked" "$program" 2>/dev/null || true
  IFS= read -r status <&6 || true
  program=""  # gone: a signal from here on is passed to no one
  # No status: the watcher itself was killed.
  [ -n "$status" ] || status=1
  exec 3<&- 4<&- 6<&-
  while kill -0 "$watcher" 2>/dev/null; do wait "$watcher" 2>/dev/null || true; done
  # Waited for: a feeder still in its read when the shell takes the terminal
  # back would take what the user types next.
  kill "$feeder" 2>/dev/null || true
  while kill -0 "$feeder" 2>/dev/null; do wait "$feeder" 2>/dev/null || true; done
  trap - TERM INT HUP
  return "$status"
}
