#pragma once

#include <QString>

// The headless start: checks that the program's resources and private folders are usable
// and answers a report; used until the windows exist and by "kestrel --self-check".
class KSSelfCheck {
public:
    // Answers true when every check passed; report receives one line per check.
    static bool run(QString* report);
};
