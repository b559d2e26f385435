#include "FrontEndModule.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <unistd.h>

#include "DynamicLibrary.h"
#include "FilePath.h"

std::string frontEndModulePath(std::string& error) {
    std::string program(4096, '\0');
    const ssize_t length = ::readlink("/proc/self/exe", program.data(), program.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= program.size()) {
        error = std::string("cannot read the program's own path /proc/self/exe: ") +
                (length < 0 ? std::strerror(errno) : "too long");
        return {};
    }
    program.resize(static_cast<std::size_t>(length));
    const std::string::size_type slash = program.rfind('/');
    if (!platform::isAbsolutePath(program) || slash == std::string::npos) {
        error = "the program's own path is not absolute: " + program;
        return {};
    }
    // The program's directory, with the relative path's leading ".." taken off it: the
    // kernel's path of the program has no symbolic link to go back through.
    std::string directory = program.substr(0, slash);
    std::string relative = OSKERIN_FRONT_END_PATH;
    while (relative.rfind("../", 0) == 0) {
        const std::string::size_type up = directory.rfind('/');
        if (up == std::string::npos) break;  // at the root: "/.." is the root
        directory.erase(up);
        relative.erase(0, 3);
    }
    return platform::joinPath(directory.empty() ? "/" : directory, relative);
}

FrontEndEntry loadFrontEnd() noexcept {
    try {
        std::string error;
        const std::string path = frontEndModulePath(error);
        if (path.empty()) {
            std::fprintf(stderr, "oskerin: cannot find the window front end: %s\n", error.c_str());
            return nullptr;
        }
        // Its toolkit joins the process's own libraries, as if the program had linked it: the
        // card module loaded later sees the same process as before.
        void* const module = platform::loadLibrary(path.c_str(), platform::LibraryScope::Process);
        if (module == nullptr) {
            // The system's reason names the file.
            std::fprintf(stderr, "oskerin: cannot load the window front end: %s\n",
                         platform::libraryError().c_str());
            return nullptr;
        }
        void* const entry = platform::findLibraryExport(module, kFrontEndEntryName);
        if (entry == nullptr) {
            std::fprintf(stderr, "oskerin: the window front end %s has no entry %s\n",
                         path.c_str(), kFrontEndEntryName);
            platform::freeLibrary(module);
            return nullptr;
        }
        // Held until the process ends: the toolkit it loaded does not support being unloaded.
        return reinterpret_cast<FrontEndEntry>(entry);
    } catch (...) {  // std::bad_alloc
        std::fputs("oskerin: cannot load the window front end: out of memory\n", stderr);
        return nullptr;
    }
}
