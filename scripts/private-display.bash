# Sourced by scripts/demo and scripts/demo-full-run: a private X server (Xvfb) for a headless run, and the run on it,
# which the script ends and waits for before it ends itself, so that nothing of the run outlives the script (xvfb-run
# signals its server at its end and leaves it to die after it).
#   display_start WxH [name]   starts the server with a screen of W x H and exports DISPLAY and XAUTHORITY for it;
#                              when it does not start, says so (as name) and returns 1
#   display_run command...     runs the command (a function of the script's, say) in a process group of its own,
#                              its input /dev/null, and returns its status once it has ended
#   display_stop               ends the run and the server and waits for them; also done at the script's exit,
#                              however it ends
# A hang-up, an interrupt or a termination of the script ends it at once, with the status 128 + the signal's number,
# the run and the server ended and waited for first. bash runs a trap only once the command in its foreground has
# ended, and a signal sent to the script alone (its terminal closed) reaches no process of the run, which would play
# on to the sequence's end: so the run is never in the foreground. The script waits for it with wait, which a trapped
# signal breaks off, and ends the run's whole group with SIGTERM.
#   display_waits              the first command of a subshell of the run that starts processes of its own: when the
#                              run is ended (or the subshell alone is sent SIGTERM) it ends its background ones, and
#                              waits for them and for the one in its foreground before it ends; a shell the signal
#                              ended at once would leave them to the system, still running after the script
display_folder="" display_server="" display_job=""

display_waits() {
	trap 'kill $(jobs -p) 2>/dev/null; wait; exit 143' TERM
}

display_run() {
	local status=0
	# Its own group, so that one signal reaches all it starts; SIGTTOU ignored, so that a terminal with tostop set
	# does not stop the lines it writes from that group, which is not the terminal's.
	set -m
	(
		display_waits
		trap '' TTOU
		"$@"
	) </dev/null &
	display_job=$!
	set +m
	wait "$display_job" || status=$?
	display_job=""
	return "$status"
}

display_end_run() {
	if [ -n "$display_job" ]; then
		kill -TERM -- "-$display_job" 2>/dev/null || true
		wait "$display_job" 2>/dev/null || true
		display_job=""
	fi
}

# A second signal while the first one's run is being ended changes nothing: the status stays the first one's.
display_signal() {
	trap '' HUP INT TERM
	display_end_run
	exit "$1"
}

display_stop() {
	display_end_run
	if [ -n "$display_server" ]; then
		kill "$display_server" 2>/dev/null || true
		wait "$display_server" 2>/dev/null || true
		display_server=""
	fi
	if [ -n "$display_folder" ]; then
		rm -rf "$display_folder"
		display_folder=""
	fi
}

display_start() {
	local size=$1 name=${2:-display} cookie number=""
	display_folder=$(mktemp -d)
	# The server takes every cookie of its file, whatever display the entry names: its number is known only once it
	# runs (it takes a free one itself, which no other server can take between a look and the start), and the
	# clients' entry is added for it then.
	cookie=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
	: >"$display_folder/auth"
	xauth -q -f "$display_folder/auth" add :0 . "$cookie"
	mkfifo "$display_folder/number"
	# A process group of its own, as the run has: Ctrl-C and a hang-up reach the terminal's foreground group, the
	# script's, and the server would end (or reset) at once, under the program still drawing on it, which would then
	# say that it lost its display. The script ends the server itself once the run has ended.
	set -m
	Xvfb -displayfd 3 -auth "$display_folder/auth" -nolisten tcp -noreset -screen 0 "${size}x24" +extension GLX \
		+extension RANDR 3>"$display_folder/number" >"$display_folder/log" 2>&1 &
	display_server=$!
	set +m
	# The number once the server is ready, or the end of the pipe when it exits without starting.
	read -r number <"$display_folder/number" || true
	if ! [[ $number =~ ^[0-9]+$ ]]; then
		echo "$name: Xvfb did not start:" >&2
		cat "$display_folder/log" >&2
		display_stop
		return 1
	fi
	xauth -q -f "$display_folder/auth" add ":$number" . "$cookie"
	export DISPLAY=":$number" XAUTHORITY="$display_folder/auth"
}

# The exit trap runs also when a signal ends the script: the shell runs it only on exits it makes itself.
trap display_stop EXIT
trap 'display_signal 129' HUP
trap 'display_signal 130' INT
trap 'display_signal 143' TERM
