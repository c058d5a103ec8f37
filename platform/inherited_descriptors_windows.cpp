#include "platform/inherited_descriptors.h"

namespace brantholm {

// A Windows process inherits only the handles its parent marked inheritable and passed
// on, and no limit the service sizes itself by counts them: nothing to close.
void closeInheritedDescriptors() {}

}  // namespace brantholm
