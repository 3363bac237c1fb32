#ifndef BDFORGE_EVENTWAIT_P_H
#define BDFORGE_EVENTWAIT_P_H

class QThread;

namespace bdforge {

// Lets the calling thread's event loop run until `thread` has finished or `ms`
// milliseconds have passed, whichever comes first. Unlike a bare processEvents
// loop it sleeps while there is nothing to do.
void waitForThreadSlice(QThread* thread, int ms);

} // namespace bdforge

#endif
