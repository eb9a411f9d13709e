// A module with thread-local storage, loaded at run time: the C library gives each thread its
// own block of it from malloc the first time the thread touches it.

thread_local char t_block[24];

extern "C" void* DynamicTlsBlock() {
    return t_block;
}
