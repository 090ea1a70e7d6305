#pragma once

// Empties the process-wide tray image cache so a test can build the images again.
void reset_tray_icon_cache_for_testing();
