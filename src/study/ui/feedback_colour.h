#pragma once
// The colour of a study feedback line.
#include <QColor>

#include "study/core/study_flow.h"

namespace tavo::ui {

const QColor& feedback_colour(FeedbackColor color);

}  // namespace tavo::ui
