// Preloaded into the demo program that the sequence test starts: the libraries the program opens stay loaded until
// the process ends, so that the leak check at its exit still scans the blocks they hold (once a library is unloaded,
// what only its globals pointed to looks lost).
extern "C" int dlclose(void* handle) {
	(void)handle;
	return 0;
}
