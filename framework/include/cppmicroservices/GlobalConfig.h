#ifndef CPPMICROSERVICES_GLOBALCONFIG_H
#define CPPMICROSERVICES_GLOBALCONFIG_H

// Macros shared by the framework and the bundles built against it.

#define US_STR_(x) #x
#define US_STR(x) US_STR_(x)
#define US_CONCAT_(a, b) a##b
#define US_CONCAT(a, b) US_CONCAT_(a, b)

// Marks the C entry points that the framework looks up in a bundle library.
#if defined(_WIN32)
#  define US_ABI_EXPORT __declspec(dllexport)
#else
#  define US_ABI_EXPORT __attribute__((visibility("default")))
#endif

#endif
