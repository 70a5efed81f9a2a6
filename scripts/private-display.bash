# Sourced by scripts/demo and scripts/demo-full-run: a private X server (Xvfb) for a headless run, which the script
# ends and waits for before it ends itself, so that nothing of the run outlives the script (xvfb-run signals its
# server at its end and leaves it to die after it).
#   display_start WxH [name]   starts the server with a screen of W x H and exports DISPLAY and XAUTHORITY for it;
#                              when it does not start, says so (as name) and returns 1
#   display_stop               ends the server and waits for it; also done at the script's exit, however it ends
#                              (a signal that ends the script ends it with the status 128 + the signal's number)
display_folder="" display_server=""

display_stop() {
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
	Xvfb -displayfd 3 -auth "$display_folder/auth" -nolisten tcp -noreset -screen 0 "${size}x24" +extension GLX \
		+extension RANDR 3>"$display_folder/number" >"$display_folder/log" 2>&1 &
	display_server=$!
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
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM
