/*
 * Wraps the bundle with id 0 and forwards framework lifecycle calls to its CoreContext.
 */
#include <cppmicroservices/Framework.h>

#include "CoreContext.h"

#include <stdexcept>

namespace cppmicroservices {

Framework::Framework(Bundle bundle)
  : Bundle(std::move(bundle))
{
  // An empty handle passes here; Init and WaitForStop call Checked before they use core_.
  if (d_ && d_->id != 0) {
    throw std::logic_error("bundle '" + d_->symbolicName + "' is not a framework");
  }
}

void Framework::Init()
{
  Checked();
  core_->InitFramework();
}

FrameworkEvent Framework::WaitForStop(const std::chrono::milliseconds& timeout)
{
  Checked();
  return core_->WaitForStop(timeout);
}

}
