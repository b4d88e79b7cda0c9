/* libsolvane.so is solvane_core linked whole; the linker needs one source of its own. */
typedef int solvane_library_entry;
