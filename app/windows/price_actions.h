#pragma once

namespace orv::app {

class TDM;
class TMainForm;

// Shows prices after asking their password, or hides them. On a database without PRICE the
// first showing asks for a new password twice and creates PRICE encrypted with it.
void acPriceViewExecute(TDM& dm, TMainForm& form);
// Asks for a new password twice and, after a warning, re-encrypts PRICE with it.
void acChangePassExecute(TDM& dm, TMainForm& form);

}  // namespace orv::app
