#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace orv {
class TOrvelTable;
}

namespace orv::app {

// PRICE keeps each model's price under its ID, encrypted with the user's price password: fields
// ID (integer, required) and PRICE (float, required), primary index ById on ID. Its guard row
// (ID 0, price 0) is what lets the engine refuse a wrong password: an encrypted table without
// records would open under any password.
//
// Every function works on the data module's table component, which it leaves closed with no
// password when it raises, except where said otherwise.

// The message of a refused price password.
const std::string& WrongPricePasswordText();

bool PriceTableExists(TOrvelTable& table);
// Creates PRICE encrypted under password, with its guard row, and leaves it open.
void CreatePriceTable(TOrvelTable& table, const std::string& password);
// Opens PRICE under password; any failure becomes "Пароль указан не верно".
void OpenPriceTable(TOrvelTable& table, const std::string& password);
// Closes PRICE and forgets its password.
void ClosePriceTable(TOrvelTable& table);
// Rebuilds the open PRICE encrypted under password, keeping its BLOB settings, and opens it
// again. When the rebuild fails, PRICE is open under the old password again where it can be;
// when only the reopening fails, PRICE is closed. The error passes on either way.
void ChangePricePassword(TOrvelTable& table, const std::string& password);

// The price of model id in the open PRICE; nothing when it has no row.
std::optional<double> FindPrice(TOrvelTable& table, int32_t id);
// Sets the price of model id, adding its row when there is none.
void WritePrice(TOrvelTable& table, int32_t id, double price);

}  // namespace orv::app
