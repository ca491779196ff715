// Starts the console: loads data/app.so from beside this program and hands it the
// command line.
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <string>

namespace {

std::string ownFolder()
{
    char path[PATH_MAX];
    // readlink adds no terminating zero, so the string below is built from the returned length.
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (length <= 0)
        return ".";
    std::string exe(path, size_t(length));
    const auto slash = exe.rfind('/');
    return slash == std::string::npos ? "." : exe.substr(0, slash);
}

} // namespace

int main(int argc, char **argv)
{
    const std::string library = ownFolder() + "/data/app.so";
    // RTLD_NOW resolves the library's functions here, so a missing one is reported below instead
    // of ending the run later. The handle stays open because the code behind entry lives in the
    // library until it returns.
    void *handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        std::fprintf(stderr, "Korvel Studio could not load %s: %s\n", library.c_str(), ::dlerror());
        return 1;
    }
    using Entry = int (*)(int, char **);
    auto entry = reinterpret_cast<Entry>(::dlsym(handle, "korvel_studio_main"));
    if (!entry) {
        std::fprintf(stderr, "Korvel Studio: %s has no entry point.\n", library.c_str());
        return 1;
    }
    return entry(argc, argv);
}
