/*
 * Builds and runs the model card window. The constructor stacks two pages, the model editor page
 * and the reference page, over a button bar, and the Set*Mode methods then pick the page, whether
 * the editors accept input and whether the price is shown. A photo comes from SetStoredPhoto or
 * from a picked file into photo_bytes_, is decoded into photo_picture_, and FitPhoto scales it to
 * whichever frame SetPhotoLayout chose. Saving fills the data module's shared qrTemp query with an
 * insert or an update and then writes the price. NewestModelId reuses the same query, so each step
 * closes it before changing its SQL.
 */
#include "app/windows/new_car.h"

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileDialog>
#include <QImage>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QStringList>

#include <string>
#include <vector>

#include "app/data/catalogue_sql.h"
#include "app/data/data_module.h"
#include "app/data/price_table.h"
#include "app/models/engine_text.h"
#include "app/widgets/lookup_combo_box.h"
#include "app/windows/guarded_slot.h"
#include "app/windows/reference_page.h"
#include "engine/components/orvel_table.h"
#include "platform/field.h"
#include "platform/streams.h"
#include "platform/value_text.h"

namespace orv::app {

namespace {

constexpr int kPageWidth = 660;
constexpr int kPageHeight = 420;
constexpr int kButtonBarHeight = 40;
constexpr int kTitleHeight = 48;
// The small frame starts below the six editor rows, where row 5 ends at 10 + 5 * 31 + 24 = 189,
// and ends at y 413, inside the 420-pixel page.
const QRect kSmallPhoto(108, 204, 469, 209);
constexpr int kJpegQuality = 90;
// The vertical step between editor rows: row n sits at y = 10 + n * kRow, so row 3 is at 103.
constexpr int kRow = 31;
constexpr int kLeftLabel = 8, kLeftEditor = 164, kRightLabel = 322, kRightEditor = 504;
constexpr int kLabelWidth = 180, kEditorWidth = 150, kEditorHeight = 24;

// The parameter names match the key_field names that FillParameters binds, plus Foto, Docum,
// ModelYear, CarYear and ModelName.
const std::vector<std::string>& InsertLines() {
  static const std::vector<std::string> lines = {
      "Insert into Main (CarTypeId, ProducerModelId, ProducerCarId, StateId, ColorId, NCatalogId,",
      "  Foto, Docum, ModelYear, CarYear, ModelName)",
      "values (:CarTypeId, :ProducerModelId, :ProducerCarId, :StateId, :ColorId, :NCatalogId,",
      "  :Foto, :Docum, :ModelYear, :CarYear, :ModelName)"};
  return lines;
}

// Same parameters as InsertLines plus :ID, which SaveEditedModel binds after FillParameters.
const std::vector<std::string>& UpdateLines() {
  static const std::vector<std::string> lines = {
      "Update Main",
      "set CarTypeId = :CarTypeId, ProducerModelId = :ProducerModelId, ProducerCarId = "
      ":ProducerCarId, StateId = :StateId,",
      "    ColorId = :ColorId, NCatalogId = :NCatalogId, Foto = :Foto, Docum = :Docum, ModelYear "
      "= :ModelYear,",
      "    CarYear = :CarYear, ModelName = :ModelName", "Where ID = :ID"};
  return lines;
}

// Only the first three bytes are checked; a file that passes is stored without re-encoding.
bool IsJpeg(const QByteArray& bytes) {
  return bytes.startsWith("\xFF\xD8\xFF");
}

QString PictureFilter() {
  QStringList patterns = {"*.jpg", "*.jpeg", "*.png", "*.bmp"};
  // webp is offered only when the installed Qt image plugins can read it.
  if (QImageReader::supportedImageFormats().contains("webp")) patterns << "*.webp";
  return QStringLiteral("Изображения (%1)").arg(patterns.join(' '));
}

}  // namespace

TNewCar::TNewCar(TDM& dm, TPriceMode price_mode, QWidget* parent)
    : QWidget(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowCloseButtonHint |
                          Qt::WindowTitleHint),
      dm_(dm),
      price_mode_(std::move(price_mode)) {
  setObjectName("NewCar");
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(QStringLiteral("Модель"));
  pcPages = new QStackedWidget(this);
  // Both pages share the 660 x 420 area; the button bar lies below it.
  pcPages->setGeometry(0, 0, kPageWidth, kPageHeight);
  CreateModelPage();
  Manual = new TReferencePage(dm_, pcPages);
  tsManual = Manual;
  // tsCar exists only after CreateModelPage, so that call must come before the pages are added.
  pcPages->addWidget(tsCar);
  pcPages->addWidget(tsManual);
  CreateButtons();
  setFixedSize(kPageWidth, kPageHeight + kButtonBarHeight);
  // Keys are seen here before the focused control, as Escape must close from anywhere.
  for (QWidget* child : findChildren<QWidget*>()) child->installEventFilter(this);
  // Runs last because it needs PanelTop and deFoto to exist; the card starts with the small photo
  // under the editors.
  SetPhotoLayout(true);
}

TNewCar::~TNewCar() = default;

void TNewCar::CreateModelPage() {
  tsCar = new QWidget(pcPages);
  tsCar->setObjectName("tsCar");

  PanelTop = new QWidget(tsCar);
  PanelTop->setObjectName("PanelTop");
  PanelTop->setGeometry(0, 0, kPageWidth, kTitleHeight);
  PanelTop->setAutoFillBackground(true);
  deFullName = new QLabel(QStringLiteral("Модель"), PanelTop);
  deFullName->setObjectName("deFullName");
  // Insets the title 4 pixels left and right and 2 top and bottom, so the text keeps a margin
  // inside the panel.
  deFullName->setGeometry(PanelTop->rect().adjusted(4, 2, -4, -2));
  deFullName->setAlignment(Qt::AlignCenter);
  deFullName->setWordWrap(true);
  QFont title_font = deFullName->font();
  title_font.setBold(true);
  title_font.setPointSizeF(title_font.pointSizeF() * 1.5);
  deFullName->setFont(title_font);
  QPalette title_palette = deFullName->palette();
  title_palette.setColor(QPalette::WindowText, Qt::blue);
  deFullName->setPalette(title_palette);

  // Each helper places a widget in row row at column x; label returns its caption so the price
  // label can be kept for hiding.
  auto label = [&](const QString& text, int x, int row) {
    auto* caption = new QLabel(text, tsCar);
    caption->setGeometry(x, 10 + row * kRow, kLabelWidth, kEditorHeight);
    return caption;
  };
  auto place = [&](QWidget* editor, const char* name, int x, int row, int width = kEditorWidth) {
    editor->setObjectName(name);
    editor->setGeometry(x, 10 + row * kRow, width, kEditorHeight);
  };
  // combo is taken by reference so the member pointer gets set; the list comes from the named
  // field of the data source.
  auto lookup = [&](TLookupComboBox*& combo, const char* name, TDataSource& source,
                    const char* field, int x, int row) {
    combo = new TLookupComboBox(tsCar);
    combo->SetListSource(&source, QString::fromLatin1(field));
    place(combo, name, x, row);
  };
  auto line = [&](QLineEdit*& editor, const char* name, int x, int row, int width = kEditorWidth) {
    editor = new QLineEdit(tsCar);
    place(editor, name, x, row, width);
  };

  label(QStringLiteral("Тип моедли"), kLeftLabel, 0);
  lookup(deCarType, "deCarType", dm_.dsCarType, "CARTYPENAME", kLeftEditor, 0);
  label(QStringLiteral("Наименование"), kRightLabel, 0);
  line(deModelName, "deModelName", kRightEditor, 0);
  deModelName->setMaxLength(40);
  label(QStringLiteral("Производитель модели"), kLeftLabel, 1);
  lookup(dePM, "dePM", dm_.dsProducerModel, "PRODUCERMODELNAME", kLeftEditor, 1);
  label(QStringLiteral("Производитель оригинала"), kRightLabel, 1);
  lookup(dePC, "dePC", dm_.dsProducerCar, "PRODUCERCARNAME", kRightEditor, 1);
  label(QStringLiteral("Состояние"), kLeftLabel, 2);
  lookup(deState, "deState", dm_.dsState, "STATENAME", kLeftEditor, 2);
  label(QStringLiteral("Цвет"), kRightLabel, 2);
  lookup(deColor, "deColor", dm_.dsColor, "COLORNAME", kRightEditor, 2);
  label(QStringLiteral("Год модели"), kLeftLabel, 3);
  line(deYM, "deYM", kLeftEditor, 3);
  deYM->setText(QStringLiteral("2000"));
  label(QStringLiteral("Год оригинала"), kRightLabel, 3);
  line(deYC, "deYC", kRightEditor, 3);
  deYC->setText(QStringLiteral("2000"));
  label(QStringLiteral("№ по каталогу"), kLeftLabel, 4);
  lookup(deNCatalog, "deNCatalog", dm_.dsNCatalog, "NCATALOGNAME", kLeftEditor, 4);
  lbPrice = label(QStringLiteral("Цена"), kRightLabel, 4);
  lbPrice->setObjectName("lbPrice");
  dePrice = new QDoubleSpinBox(tsCar);
  dePrice->setDecimals(2);
  dePrice->setRange(0, 1e9);
  dePrice->setSuffix(QStringLiteral("р"));
  dePrice->setButtonSymbols(QAbstractSpinBox::NoButtons);
  place(dePrice, "dePrice", kRightEditor, 4);
  label(QStringLiteral("Описание"), kLeftLabel, 5);
  // A width of 490 stretches the description from the left editor column to the right edge of the
  // right one (504 + 150).
  line(deDocum, "deDocum", kLeftEditor, 5, kRightEditor + kEditorWidth - kLeftEditor);
  deDocum->setMaxLength(60);

  deFoto = new QLabel(tsCar);
  deFoto->setObjectName("deFoto");
  deFoto->setAlignment(Qt::AlignCenter);
  // The big layout lies over the editors: the frame, not only the picture, must hide them.
  deFoto->setAutoFillBackground(true);
  deFoto->setFrameShape(QFrame::StyledPanel);
  deFoto->setCursor(Qt::PointingHandCursor);
}

void TNewCar::CreateButtons() {
  // Centres the 26-pixel buttons in the 40-pixel bar: 420 + 7 = 427.
  const int top = kPageHeight + (kButtonBarHeight - 26) / 2;
  cbBigFoto = new QCheckBox(QStringLiteral("Большая фотография"), this);
  cbBigFoto->setObjectName("cbBigFoto");
  cbBigFoto->setGeometry(8, top, 200, 26);
  connect(cbBigFoto, &QCheckBox::toggled, this, GuardedSlot([this] { cbBigFotoClick(); }));

  btPrint = new QPushButton(QStringLiteral("Печать"), this);
  btPrint->setObjectName("btPrint");
  // Buttons are 96 wide at 104-pixel steps from the right edge: close at 556, save at 452, print
  // at 348.
  btPrint->setGeometry(kPageWidth - 3 * 104, top, 96, 26);
  btPrint->hide();
  btSaveModel = new QPushButton(QStringLiteral("Сохранить"), this);
  btSaveModel->setObjectName("btSaveModel");
  btSaveModel->setGeometry(kPageWidth - 2 * 104, top, 96, 26);
  connect(btSaveModel, &QPushButton::clicked, this, GuardedSlot([this] { btSaveModelClick(); }));

  acClose = new QAction(QStringLiteral("Закрыть"), this);
  acClose->setObjectName("acClose");
  addAction(acClose);
  // Both Escape and the close button end in close(), which frees the card through
  // WA_DeleteOnClose.
  connect(acClose, &QAction::triggered, this, [this] { close(); });
  btClose = new QPushButton(acClose->text(), this);
  btClose->setObjectName("btClose");
  btClose->setGeometry(kPageWidth - 104, top, 96, 26);
  connect(btClose, &QPushButton::clicked, acClose, &QAction::trigger);
}

void TNewCar::SetModelMode(TMode mode, bool editable) {
  mode_ = mode;
  pcPages->setCurrentWidget(tsCar);
  btSaveModel->setVisible(editable);
  SetEditorsReadOnly(!editable);
  // price_mode_ may be empty, so it is tested before it is called; the answer is kept so that
  // SavePrice knows whether the editor was shown.
  prices_shown_ = price_mode_ && price_mode_();
  dePrice->setVisible(prices_shown_);
  lbPrice->setVisible(prices_shown_);
}

void TNewCar::SetAddMode() {
  SetModelMode(TMode::Add, true);
  // 0 marks a model not yet in the database; SaveNewModel replaces it with the new ID.
  model_id_ = 0;
  setWindowTitle(QStringLiteral("Новая модель"));
  SetPhotoLayout(true);
}

void TNewCar::SetEditMode(int32_t id) {
  SetModelMode(TMode::Edit, true);
  model_id_ = id;
  SetPhotoLayout(true);
}

void TNewCar::SetViewMode() {
  SetModelMode(TMode::View, false);
  // toggled fires only when the state changes, so the explicit call below still sets the big
  // layout when the box was already checked.
  cbBigFoto->setChecked(true);
  SetPhotoLayout(false);
}

void TNewCar::SetManualMode() {
  // The price editor's visibility is left as the last model mode set it.
  mode_ = TMode::Manual;
  pcPages->setCurrentWidget(tsManual);
  btSaveModel->hide();
  SetEditorsReadOnly(true);
  cbBigFoto->hide();
  setWindowTitle(QStringLiteral("Справочник"));
  SetPhotoLayout(true);
}

void TNewCar::SetEditorsReadOnly(bool read_only) {
  for (QLineEdit* editor : {deModelName, deDocum, deYM, deYC}) editor->setReadOnly(read_only);
  for (TLookupComboBox* combo : {deCarType, deColor, deState, deNCatalog, dePC, dePM})
    combo->SetReadOnly(read_only);
  dePrice->setReadOnly(read_only);
}

void TNewCar::SetPhotoLayout(bool small) {
  // The small layout hides the title panel; the big one shows it and raises it over the editors.
  PanelTop->setVisible(!small);
  if (small) {
    deFoto->setGeometry(kSmallPhoto);
  } else {
    // The title and the photo cover the editors, which stay where they are.
    PanelTop->raise();
    deFoto->setGeometry(0, kTitleHeight, kPageWidth, kPageHeight - kTitleHeight);
    deFoto->raise();
  }
  // The frame changed size, so the picture is rescaled from photo_picture_ and not from the pixmap
  // on screen.
  FitPhoto();
}

void TNewCar::cbBigFotoClick() {
  SetPhotoLayout(!cbBigFoto->isChecked());
}

void TNewCar::SetStoredPhoto(const QByteArray& bytes) {
  // photo_picked_ stays false, so in add mode a stored photo alone does not allow saving.
  photo_bytes_ = bytes;
  ShowPhoto();
}

void TNewCar::LoadPhotoFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly))
    throw Exception(ToEngineText(QStringLiteral("Не удалось открыть файл %1").arg(path)));
  const QByteArray bytes = file.readAll();
  QImage image;
  // A file that cannot be decoded raises before photo_bytes_ is touched, so a failed load keeps
  // the previous photo.
  if (!image.loadFromData(bytes))
    throw Exception(
        ToEngineText(QStringLiteral("Файл %1 не является поддерживаемым изображением").arg(path)));
  if (IsJpeg(bytes)) {
    photo_bytes_ = bytes;
  } else {
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    // Converting to RGB32 drops any alpha before the image is written at quality 90 on Qt's 0 to
    // 100 scale.
    if (!image.convertToFormat(QImage::Format_RGB32).save(&buffer, "JPG", kJpegQuality))
      throw Exception(ToEngineText(QStringLiteral("Не удалось преобразовать %1 в JPEG").arg(path)));
    photo_bytes_ = jpeg;
  }
  // Set only after every check above has passed.
  photo_picked_ = true;
  ShowPhoto();
}

void TNewCar::ShowPhoto() {
  // Cleared first, so empty or undecodable bytes leave no old picture on screen.
  photo_picture_ = QPixmap();
  if (!photo_bytes_.isEmpty()) photo_picture_.loadFromData(photo_bytes_);
  FitPhoto();
}

// The photo fills its frame as far as it can without being distorted.
void TNewCar::FitPhoto() {
  const QSize room = deFoto->contentsRect().size();
  // With no picture or a zero-size frame the pixmap is set unscaled; otherwise a 1000 x 500 photo
  // in the 469 x 209 frame is limited by height and becomes about 418 x 209.
  deFoto->setPixmap(
      photo_picture_.isNull() || room.isEmpty()
          ? photo_picture_
          : photo_picture_.scaled(room, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

void TNewCar::deFotoClick() {
  // View and manual cards ignore clicks on the photo.
  if (mode_ != TMode::Add && mode_ != TMode::Edit) return;
  const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("Открыть изображение"),
                                                    QString(), PictureFilter());
  // An empty path means the dialog was cancelled.
  if (!path.isEmpty()) LoadPhotoFile(path);
}

void TNewCar::FillParameters() {
  struct TKey {
    TLookupComboBox* combo;
    TOrvelTable& table;
    const char* name_field;
    const char* key_field;
  };
  // Each combo shows a name; the key is found by looking that name up in its table and is bound to
  // the parameter named after the key field.
  const TKey keys[] = {{deCarType, dm_.tbCarType, "CarTypeName", "CarTypeId"},
                       {deColor, dm_.tbColor, "ColorName", "ColorId"},
                       {deState, dm_.tbState, "StateName", "StateId"},
                       {deNCatalog, dm_.tbNCatalog, "NCatalogName", "NCatalogId"},
                       {dePM, dm_.tbProducerModel, "ProducerModelName", "ProducerModelId"},
                       {dePC, dm_.tbProducerCar, "ProducerCarName", "ProducerCarId"}};
  TOrvelQuery& query = dm_.qrTemp;
  for (const TKey& key : keys) {
    const Variant found = key.table.Lookup(
        key.name_field, Variant(ToEngineText(key.combo->EditValue())), key.key_field);
    query.ParamByName(key.key_field)->SetAsInteger(found.AsInteger());
  }
  query.ParamByName("Docum")->SetAsString(ToEngineText(deDocum->text()));
  query.ParamByName("ModelYear")->SetAsInteger(StrToInt(ToEngineText(deYM->text())));
  query.ParamByName("CarYear")->SetAsInteger(StrToInt(ToEngineText(deYC->text())));
  query.ParamByName("ModelName")->SetAsString(ToEngineText(deModelName->text()));
  TMemoryStream photo;
  // Without photo bytes the stream stays empty when it is loaded into Foto.
  if (!photo_bytes_.isEmpty()) photo.WriteBuffer(photo_bytes_.constData(), photo_bytes_.size());
  query.ParamByName("Foto")->LoadFromStream(photo, ftGraphic);
}

void TNewCar::btSaveModelClick() {
  if (mode_ == TMode::Add) {
    // A new model needs a photo picked from a file.
    if (!photo_picked_) {
      QMessageBox::information(this, QApplication::applicationDisplayName(),
                               QStringLiteral("Не указана фотография"));
      return;
    }
    SaveNewModel();
  } else if (mode_ == TMode::Edit) {
    SaveEditedModel();
  } else {
    // View and manual modes have nothing to save and leave without a message.
    return;
  }
  // Reached only when the save returned normally; an exception from it skips the message and
  // leaves the card open.
  QMessageBox::information(this, QApplication::applicationDisplayName(),
                           QStringLiteral("Изменения сохранены"));
  close();
}

void TNewCar::SaveNewModel() {
  TOrvelQuery& query = dm_.qrTemp;
  // qrTemp is shared, so it is closed before its SQL is replaced.
  query.Close();
  SetQueryText(query.SQL(), InsertLines());
  FillParameters();
  dm_.ExecTemp();
  // From here on the model exists: another press of "Сохранить" must change it, not add it
  // again, whatever fails below.
  mode_ = TMode::Edit;
  // The new model's ID is taken as the highest ID in Main after the insert, and the price is saved
  // under it.
  model_id_ = NewestModelId();
  dm_.prRefr();
  SavePrice();
}

void TNewCar::SaveEditedModel() {
  TOrvelQuery& query = dm_.qrTemp;
  query.Close();
  SetQueryText(query.SQL(), UpdateLines());
  FillParameters();
  // FillParameters leaves ID unbound, so it is set afterwards.
  query.ParamByName("ID")->SetAsInteger(model_id_);
  dm_.ExecTemp();
  dm_.prRefr();
  SavePrice();
}

void TNewCar::SavePrice() {
  // A card opened while prices were hidden has no price to save: writing its untouched editor
  // would set the model's price to 0.
  if (!prices_shown_ || !price_mode_ || !price_mode_()) return;
  WritePrice(dm_.tbPrice, model_id_, dePrice->value());
}

int32_t TNewCar::NewestModelId() {
  TOrvelQuery& query = dm_.qrTemp;
  query.Close();
  SetQueryText(query.SQL(), {"Select Max(ID) as MaxID From Main"});
  query.Open();
  int32_t id = 0;
  try {
    id = query.FieldByName("MaxID")->AsInteger();
  } catch (...) {
    query.Close();
    throw;
  }
  query.Close();
  return id;
}

void TNewCar::FormKeyPress(int key, bool& handled) {
  // Only Escape is handled; other keys go on to their usual target.
  if (key == Qt::Key_Escape) {
    handled = true;
    close();
  }
}

bool TNewCar::eventFilter(QObject* watched, QEvent* event) {
  // The filter sits on every child that existed when the constructor ran, so Escape closes the
  // card whichever of them has focus.
  if (event->type() == QEvent::KeyPress) {
    bool handled = false;
    FormKeyPress(static_cast<QKeyEvent*>(event)->key(), handled);
    if (handled) return true;
  } else if (watched == deFoto && event->type() == QEvent::MouseButtonRelease) {
    // Returning true consumes the release, so the label does not handle it as well.
    GuardedSlot([this] { deFotoClick(); })();
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

void TNewCar::keyPressEvent(QKeyEvent* event) {
  // Reached when the card itself, not a filtered child, receives the key.
  bool handled = false;
  FormKeyPress(event->key(), handled);
  if (!handled) QWidget::keyPressEvent(event);
}

void TNewCar::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Centred only on the first show, so a card the user moved keeps its place when shown again.
  if (centred_) return;
  centred_ = true;
  // Puts the card's centre on the centre of its screen's free area; with no screen the card stays
  // where it is.
  if (const QScreen* screen = this->screen())
    move(screen->availableGeometry().center() - rect().center());
}

}  // namespace orv::app
