#pragma once
// Memory the server has freed, handed back to the system. An allocator
// keeps what a thread freed for that thread to use again, and a thread
// that sleeps after freeing a large document's analysis would keep it for
// good: after such a release the threads that held it give it back.

namespace kez::lsp {

// Gives back what the calling thread's share of the allocator holds free.
void return_free_memory();

// How the allocator the program runs on does that; without one the C
// library's heap is trimmed. Set once, before the server starts.
void set_free_memory_returner(void (*returner)());

}  // namespace kez::lsp
