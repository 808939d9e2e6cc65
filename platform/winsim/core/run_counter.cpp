#include "run_counter.h"

#include "machine_paths.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <string>

namespace winsim {

// A counter of one machine as this process maps it. Never freed: a reader on another thread may still use it after
// the process has moved to another machine.
struct MappedRunCounter {
    std::string root;
    const char* variable;         // getenv's answer when it was mapped, to notice a change cheaply
    unsigned long long* counter;  // null when the file cannot be used
};

namespace {

std::mutex map_lock;

unsigned long long* MapCounter(const char* file, size_t count)
{
    std::string path;
    if (!MachineRunPath(file, &path)) {
        return nullptr;
    }
    // Readers and writers alike create it: zero bytes read as 0. It only ever grows, so that no other mapping of it
    // loses its end.
    int descriptor = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (descriptor < 0) {
        return nullptr;
    }
    const off_t size = static_cast<off_t>(count * sizeof(unsigned long long));
    struct stat info;
    bool sized = fstat(descriptor, &info) == 0 && (info.st_size >= size || ftruncate(descriptor, size) == 0);
    void* mapped = sized ? mmap(nullptr, static_cast<size_t>(size), PROT_READ | PROT_WRITE, MAP_SHARED, descriptor, 0)
                         : MAP_FAILED;
    close(descriptor);
    return mapped != MAP_FAILED ? static_cast<unsigned long long*>(mapped) : nullptr;
}

}  // namespace

unsigned long long* RunCounterOf(RunCounter* counter)
{
    const char* variable = getenv("WINSIM_ROOT");
    if (variable == nullptr || *variable == '\0') {
        return nullptr;
    }
    const MappedRunCounter* mapped = counter->mapped.load(std::memory_order_acquire);
    if (mapped != nullptr && mapped->variable == variable && mapped->root == variable) {
        return mapped->counter;
    }
    std::lock_guard<std::mutex> guard(map_lock);
    mapped = counter->mapped.load(std::memory_order_acquire);
    if (mapped == nullptr || mapped->root != variable) {
        mapped = new MappedRunCounter{variable, variable, MapCounter(counter->file, counter->count)};
    } else if (mapped->variable != variable) {
        mapped = new MappedRunCounter{mapped->root, variable, mapped->counter};
    }
    counter->mapped.store(mapped, std::memory_order_release);
    return mapped->counter;
}

}  // namespace winsim
