// Process-wide settings that differ between operating systems.
#pragma once

namespace qorin {

// Lets a write to a peer that went away fail on that one connection instead of
// ending the process, and raises the open-file limit so that the number of
// clients is not capped by a low default.
void prepare_process();

}  // namespace qorin
