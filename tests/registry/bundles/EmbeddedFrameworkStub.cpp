// Stands in for the embedded framework's library in builds on CppMicroServices
// 3: a bundle that needs it looks built for the embedded framework.
__attribute__((visibility("default"))) int embeddedFrameworkStub() { return 1; }
