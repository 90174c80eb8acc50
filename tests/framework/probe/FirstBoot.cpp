// Times the first boot of the plug-in framework in a fresh process: start the
// framework, then install and start the bundle files named on the command
// line, in order. Prints the time on standard output, for the record of how
// long a boot takes on a platform (under Wine, for instance); it asserts
// nothing.
#include <cppmicroservices/Bundle.h>
#include <cppmicroservices/BundleContext.h>
#include <cppmicroservices/Framework.h>
#include <cppmicroservices/FrameworkEvent.h>
#include <cppmicroservices/FrameworkFactory.h>

#include <chrono>
#include <exception>
#include <iostream>

int main(int argc, char** argv)
{
  if (argc < 2) {
    std::cerr << "usage: framework_first_boot BUNDLE_FILE...\n";
    return 2;
  }
  try {
    const auto begin = std::chrono::steady_clock::now();
    auto framework = cppmicroservices::FrameworkFactory().NewFramework();
    framework.Start();
    auto context = framework.GetBundleContext();
    for (int index = 1; index < argc; ++index) {
      for (auto& bundle : context.InstallBundles(argv[index])) {
        bundle.Start();
      }
    }
    const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - begin;
    std::cout << "first boot, " << (argc - 1) << " bundle files: " << elapsed.count() << " ms\n";
    framework.Stop();
    framework.WaitForStop(std::chrono::milliseconds(10000));
    return 0;
  } catch (const std::exception& error) {
    std::cerr << "framework_first_boot: " << error.what() << "\n";
    return 1;
  }
}
