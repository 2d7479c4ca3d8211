/*
 * Opens TNewCar cards. DisplayModelCard fills one from the main query's current row: photograph,
 * text fields, lookup choices and, when prices are shown, the price. AddModelCard and
 * ShowReferencePage open unfilled cards in add and reference mode. Every card made is shown before
 * it is returned.
 */
#include "app/windows/card_entry.h"

#include <QByteArray>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>

#include <memory>

#include "app/data/data_module.h"
#include "app/data/price_table.h"
#include "app/models/engine_text.h"
#include "app/widgets/lookup_combo_box.h"
#include "app/windows/new_car.h"
#include "platform/field.h"
#include "platform/streams.h"

namespace orv::app {

namespace {

QByteArray ReadPhoto(TDataSet& dataset) {
  std::unique_ptr<TStream> stream = dataset.CreateBlobStream(dataset.FieldByName("Foto"), bmRead);
  // The buffer is sized from the stream first, so an empty photograph returns an empty array
  // without a read.
  QByteArray bytes(static_cast<qsizetype>(stream->Size()), '\0');
  stream->SetPosition(0);
  if (!bytes.isEmpty()) stream->ReadBuffer(bytes.data(), bytes.size());
  return bytes;
}

QString Text(TDataSet& dataset, const char* field) {
  return EngineText(dataset.FieldByName(field)->AsString());
}

}  // namespace

TNewCar* DisplayModelCard(TDM& dm, TPriceModeQuery price_mode, int mode, QWidget* parent) {
  TDataSet& row = dm.qrMain;
  // A closed or empty main query opens no card.
  if (!row.Active() || row.IsEmpty()) return nullptr;
  auto* card = new TNewCar(dm, price_mode, parent);
  try {
    card->cbBigFoto->show();
    if (mode == 0)
      card->SetViewMode();
    else
      card->SetEditMode(row.FieldByName("Id")->AsInteger());
    card->SetStoredPhoto(ReadPhoto(row));
    card->setWindowTitle(Text(row, "ModelName"));
    card->deModelName->setText(Text(row, "ModelName"));
    // Lookup fields are chosen by name; a name absent from a box's list leaves it showing "(нет)".
    card->deCarType->SetEditValue(Text(row, "CarTypeName"));
    card->deColor->SetEditValue(Text(row, "ColorName"));
    card->deState->SetEditValue(Text(row, "StateName"));
    card->deNCatalog->SetEditValue(Text(row, "NCatalogName"));
    card->dePC->SetEditValue(Text(row, "ProducerCarName"));
    card->dePM->SetEditValue(Text(row, "ProducerModelName"));
    card->deYM->setText(Text(row, "ModelYear"));
    card->deYC->setText(Text(row, "CarYear"));
    card->deDocum->setText(Text(row, "Docum"));
    card->deFullName->setText(Text(row, "FullName"));
    // The price is filled only when a query was given and it reports prices shown; a model without
    // a price entry shows 0.
    if (price_mode && price_mode())
      card->dePrice->setValue(
          FindPrice(dm.tbPrice, row.FieldByName("Id")->AsInteger()).value_or(0));
  } catch (...) {
    // A failed fill deletes the half-built card so no unfilled window stays behind, then lets the
    // exception go on.
    delete card;
    throw;
  }
  card->show();
  return card;
}

TNewCar* AddModelCard(TDM& dm, TPriceModeQuery price_mode, QWidget* parent) {
  auto* card = new TNewCar(dm, std::move(price_mode), parent);
  card->SetAddMode();
  card->show();
  return card;
}

TNewCar* ShowReferencePage(TDM& dm, QWidget* parent) {
  auto* card = new TNewCar(dm, nullptr, parent);
  card->SetManualMode();
  card->show();
  return card;
}

}  // namespace orv::app
