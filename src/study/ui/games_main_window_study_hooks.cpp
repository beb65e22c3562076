// Points where the study flow hands over to subjects built around it. Until a subject is
// built, its hook here does the least that keeps a study correct; the subject's own file
// takes the hook over (and it is removed from here).
#include "study/ui/games_main_window.h"

namespace tavo {


}  // namespace tavo
