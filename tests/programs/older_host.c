/* vantorix-older-host: the bundle as a host sees it that has a C++ runtime of its own loaded
 * already (one it carries, or an older distribution's), before it scans its plug-ins. Written in C
 * and linked without a C++ runtime, so the only libstdc++ in the process is the one it is given.
 *
 *   vantorix-older-host RUNTIME BINARY
 *
 * Loads RUNTIME (a libstdc++.so.6) globally, then the OFX binary BINARY, and prints
 * "plug-ins N", then "plug-in I: IDENTIFIER API vMAJOR.MINOR" for each. Exit status 0 when the
 * binary loaded and listed its plug-ins, 1 when a step failed (the loader's message on stderr),
 * 2 on a wrong command line. */

#include <dlfcn.h>
#include <stdio.h>

/* The entry record of the OFX standard, as hosts declare it. */
typedef struct OfxPlugin {
    const char* pluginApi;
    int apiVersion;
    const char* pluginIdentifier;
    unsigned int pluginVersionMajor;
    unsigned int pluginVersionMinor;
    void (*setHost)(void* host);
    int (*mainEntry)(const char* action, const void* handle, void* in_args, void* out_args);
} OfxPlugin;

int main(int argc, char** argv) {
    if (argc != 3) {
        fputs("usage: vantorix-older-host RUNTIME BINARY\n", stderr);
        return 2;
    }
    /* Global, as a host's own runtime is: every later library that asks for libstdc++.so.6 gets it. */
    if (!dlopen(argv[1], RTLD_NOW | RTLD_GLOBAL)) {
        fprintf(stderr, "runtime: %s\n", dlerror());
        return 1;
    }
    void* binary = dlopen(argv[2], RTLD_NOW | RTLD_LOCAL);
    if (!binary) {
        fprintf(stderr, "dlopen failed: %s\n", dlerror());
        return 1;
    }
    int (*count)(void) = (int (*)(void))dlsym(binary, "OfxGetNumberOfPlugins");
    OfxPlugin* (*get)(int) = (OfxPlugin * (*)(int)) dlsym(binary, "OfxGetPlugin");
    if (!count || !get) {
        fputs("the binary lacks OfxGetNumberOfPlugins or OfxGetPlugin\n", stderr);
        return 1;
    }
    const int n = count();
    printf("plug-ins %d\n", n);
    for (int i = 0; i < n; ++i) {
        const OfxPlugin* p = get(i);
        if (!p || !p->pluginIdentifier || !p->pluginApi) {
            fprintf(stderr, "plug-in %d: no record\n", i);
            return 1;
        }
        printf("plug-in %d: %s %s v%u.%u\n", i, p->pluginIdentifier, p->pluginApi, p->pluginVersionMajor,
               p->pluginVersionMinor);
    }
    if (dlclose(binary) != 0) {
        fprintf(stderr, "dlclose failed: %s\n", dlerror());
        return 1;
    }
    return n > 0 ? 0 : 1;
}
