// A shared library that is not a bundle: it exports a function but none of
// the bundle entry points.
#if defined(_WIN32)
__declspec(dllexport)
#else
__attribute__((visibility("default")))
#endif
  int fwtest_plain_library_answer()
{
  return 42;
}
