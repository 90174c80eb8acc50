// The code of a bundle built for the other plug-in framework. The plug-in host
// must skip it unloaded: loading it ends the process.
#include <cstdio>
#include <cstdlib>

#if FOREIGN_BUNDLE_NEEDS_FRAMEWORK_STUB
int embeddedFrameworkStub();
#endif

namespace {

struct RefuseToBeLoaded {
    RefuseToBeLoaded() {
        std::fputs("a bundle built for the other plug-in framework was loaded\n", stderr);
#if FOREIGN_BUNDLE_NEEDS_FRAMEWORK_STUB
        std::exit(embeddedFrameworkStub());
#else
        std::abort();
#endif
    }
};

const RefuseToBeLoaded refusal;

}  // namespace
