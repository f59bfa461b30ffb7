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
# holds on a second for the program to stop by the signal.
#
# The program runs beside this shell, which passes on a TERM, INT or HUP sent
# to it and waits for the program's end: a script ended from outside ends
# with its program, never before it.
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
    if [ -n "$terminal" ] && ! [ -t 4 ]; then sleep 1; fi
  )
  local feeder=$!
  # Started in the background, a command would ignore SIGINT: the subshell
  # gives it back its default.
  ( trap - INT QUIT; exec "$@" ) <&3 3<&- 4<&- &
  program=$!
  [ -z "$asked" ] || kill -s "$asked" "$program" 2>/dev/null || true
  # A signal ends a wait early (128 + the signal): waited for again while the
  # program runs. Never asked again once it is gone: a Ctrl-C that also ended
  # the program in the wait can leave bash not knowing it, waiting for ever.
  local status
  while :; do
    status=0
    wait "$program" || status=$?
    kill -0 "$program" 2>/dev/null || break
  done
  program=""  # gone: a signal from here on is passed to no one
  exec 3<&- 4<&-
  # Waited for: a feeder still in its read when the shell takes the terminal
  # back would take what the user types next.
  kill "$feeder" 2>/dev/null || true
  while kill -0 "$feeder" 2>/dev/null; do wait "$feeder" 2>/dev/null || true; done
  trap - TERM INT HUP
  return "$status"
}
