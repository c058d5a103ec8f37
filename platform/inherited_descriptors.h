#pragma once

namespace brantholm {

// Run at the start of `main`, before any descriptor of ours exists: closes what the
// process was started with besides the standard streams. Nothing of ours uses it, and
// descriptors leaked by a launcher would take the room that the limit on open
// descriptors was meant to leave for the block and connections.
void closeInheritedDescriptors();

}  // namespace brantholm
