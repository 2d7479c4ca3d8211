#pragma once

#include <functional>

class QWidget;

namespace orv::app {

class TDM;
class TNewCar;

// Whether prices are shown now (the main window's price mode).
using TPriceModeQuery = std::function<bool()>;

// The card of the main query's current model, filled from its row, shown in view (mode 0) or
// edit mode (mode 1); nullptr when there is no current model.
TNewCar* DisplayModelCard(TDM& dm, TPriceModeQuery price_mode, int mode, QWidget* parent);
// An empty card in add mode, shown.
TNewCar* AddModelCard(TDM& dm, TPriceModeQuery price_mode, QWidget* parent);
// The reference lists, shown.
TNewCar* ShowReferencePage(TDM& dm, QWidget* parent);

}  // namespace orv::app
