// The C runtime's floating-point reset, as linked into the DLL. The mingw-w64 runtime calls
// _fpreset from its thread-attach callback for every thread the host starts while the DLL is
// loaded; its own version runs FNINIT, which gives the host's new thread an x87 control word
// of 64-bit precision (0x037F) instead of the one the system started it with. The plug-in
// owns no thread and starts none, so its reset leaves the thread's state alone.
extern "C" void _fpreset() {}
