#pragma once
// Checks that Wine cannot make on a Windows build, skipped there with the reason.
#include <QTest>

#ifdef _WIN32
// Windows keeps a file's access in its access list (DACL), and Wine keeps no access lists: it maps
// them to Unix modes. So an owner-only file cannot be read back under Wine; the code that builds
// the list runs, and the list itself is checked by Windows.
#define SKIP_OWNER_ONLY_CHECK_ON_WINDOWS() \
    QSKIP("owner-only access is a DACL on Windows; Wine keeps no DACLs, only Unix modes")
// The fake tools of a few tests are POSIX shell scripts that write to paths given to them as
// Windows paths; the tool commands themselves are checked through the recording runner there.
#define SKIP_SHELL_FAKES_ON_WINDOWS() \
    QSKIP("the fake tools are POSIX shell scripts; on Windows they get Windows paths")
#else
#define SKIP_OWNER_ONLY_CHECK_ON_WINDOWS()
#define SKIP_SHELL_FAKES_ON_WINDOWS()
#endif
