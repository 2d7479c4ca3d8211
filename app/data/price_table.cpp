/*
 * Manages the encrypted PRICE table, keyed by model ID. It creates the table with a password,
 * opens, closes and re-keys it, and reads or writes one model's price. A guard row with ID 0 and
 * price 0 is added on creation and whenever the table opens empty. On failure, the table is closed
 * with its stored password cleared, or reopened with the old one, before the error passes on.
 */
#include "app/data/price_table.h"

#include "app/models/engine_text.h"
#include "engine/components/orvel_table.h"
#include "platform/exception.h"
#include "platform/field.h"

namespace orv::app {

namespace {

constexpr int32_t kGuardId = 0;

// A failed post leaves the row unsaved and the table browsing, ready for the next try.
template <typename Work>
void Posting(TOrvelTable& table, Work work) {
  // work runs inside the try, so a failed field assignment is cancelled as well as a failed Post.
  try {
    work();
    table.Post();
  } catch (...) {
    table.Cancel();
    throw;
  }
}

void AddRow(TOrvelTable& table, int32_t id, double price) {
  // Append is outside Posting, so if it fails there is nothing to cancel.
  table.Append();
  Posting(table, [&] {
    table.FieldByName("ID")->SetAsInteger(id);
    table.FieldByName("PRICE")->SetAsFloat(price);
  });
}

}  // namespace

const std::string& WrongPricePasswordText() {
  static const std::string text = ToEngineText(QStringLiteral("Пароль указан не верно"));
  return text;
}

bool PriceTableExists(TOrvelTable& table) {
  return table.Exists();
}

void CreatePriceTable(TOrvelTable& table, const std::string& password) {
  // The same empty-password check is made in ChangePricePassword.
  if (password.empty())
    throw Exception(
        ToEngineText(QStringLiteral("Пароль для доступа к ценам не может быть пустым")));
  // The table is closed and its old definitions are cleared before it is redefined. The password
  // is set before CreateTable.
  table.Close();
  table.FieldDefs().Clear();
  table.IndexDefs().Clear();
  table.FieldDefs().Add("ID", ftInteger, 0, true);
  table.FieldDefs().Add("PRICE", ftFloat, 0, true);
  table.IndexDefs().Add("ById", "ID", TIndexOptions(ixPrimary | ixUnique));
  table.SetEncrypted(true);
  table.SetPassword(password);
  try {
    table.CreateTable();
    table.Open();
    AddRow(table, kGuardId, 0);
  } catch (...) {
    ClosePriceTable(table);
    throw;
  }
}

void OpenPriceTable(TOrvelTable& table, const std::string& password) {
  table.Close();
  table.SetPassword(password);
  try {
    table.Open();
    // A creation cut short leaves PRICE without rows; the guard row makes it take this
    // password from now on.
    if (table.RecordCount() == 0) AddRow(table, kGuardId, 0);
  } catch (const std::exception&) {
    // Any std::exception from opening or from adding the guard row is reported as a wrong
    // password, and the engine's own message is dropped.
    ClosePriceTable(table);
    throw Exception(WrongPricePasswordText());
  }
}

void ClosePriceTable(TOrvelTable& table) {
  // The password is cleared whether or not Close throws.
  try {
    table.Close();
  } catch (...) {
    table.SetPassword({});
    throw;
  }
  table.SetPassword({});
}

void ChangePricePassword(TOrvelTable& table, const std::string& password) {
  if (password.empty())
    throw Exception(
        ToEngineText(QStringLiteral("Пароль для доступа к ценам не может быть пустым")));
  // The old password and blob settings are read before closing; the restructure is given the same
  // compression and block size.
  const std::string old_password = table.Password();
  const uint8_t compression = table.BLOBCompression();
  const int32_t block_size = table.BLOBBlockSize();
  table.Close();
  try {
    table.RestructureTable(true, password, compression, block_size);
  } catch (...) {
    // The table is reopened with the old password; if that also fails, it stays closed with no
    // password. The restructure's error is the one rethrown.
    try {
      table.SetPassword(old_password);
      table.Open();
    } catch (const std::exception&) {
      table.SetPassword({});
    }
    throw;
  }
  table.SetPassword(password);
  try {
    table.Open();
  } catch (...) {
    table.SetPassword({});
    throw;
  }
}

std::optional<double> FindPrice(TOrvelTable& table, int32_t id) {
  const Variant price = table.Lookup("ID", Variant(id), "PRICE");
  // A null or empty result from Lookup gives nullopt. Because of the guard row, id 0 answers 0.
  if (price.IsNull() || price.IsEmpty()) return std::nullopt;
  return price.AsDouble();
}

void WritePrice(TOrvelTable& table, int32_t id, double price) {
  // An existing row is edited in place; otherwise a new row is appended.
  if (table.Locate("ID", Variant(id), 0)) {
    table.Edit();
    Posting(table, [&] { table.FieldByName("PRICE")->SetAsFloat(price); });
    return;
  }
  AddRow(table, id, price);
}

}  // namespace orv::app
