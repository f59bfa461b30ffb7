#include "app/startup/backend_main.hpp"

#ifdef VELMORA_JEMALLOC
// Read by jemalloc as it starts. One background thread gives dirty pages
// back a tenth of a second after they were freed and lazily freed ones at
// once, so the memory a large reply or read freed leaves the process by
// itself before the next builds grow beside it.
extern "C" {
const char* malloc_conf = "background_thread:true,max_background_threads:1,dirty_decay_ms:100,muzzy_decay_ms:0";
}
#endif

int main(int argc, char** argv) { return velmora::app::backend_main(argc, argv); }
