// The content views of the trim, label, extraction and length actions in the workflow
// editor. Each shows its action's headless controls (ZVTrimActions.h, ZVLabelActions.h,
// ZVExtractActions.h, ZVLengthActions.h) and edits them through the action's setters;
// outlets carry their names as objectName. One threshold widget (attackSlider ...
// infoText) serves Make Labels at Thresholds and Extract at Thresholds. Main thread only.
#pragma once

// Registers the views with ZVActionContentRegistry (a ZVActionsUIRegister step).
void ZVEditContentViewsRegister();
