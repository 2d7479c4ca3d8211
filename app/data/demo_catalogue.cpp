/*
 * Fills a catalogue with sample data. The reference lists get fixed names, the catalogue-number
 * list gets one generated number per model, and Main gets count rows. Each row's keys are the
 * first key of a list plus an offset computed by modular arithmetic. Every row carries a JPEG from
 * DemoPicture, whose backdrop, body colour and shape vary with the index. The offsets only land on
 * real rows if the keys that AddNames produces for one list are consecutive.
 */
#include "app/data/demo_catalogue.h"

#include <QBuffer>
#include <QColor>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QStringList>

#include <array>
#include <utility>

#include "app/data/catalogue_schema.h"
#include "app/data/data_module.h"
#include "app/models/engine_text.h"
#include "platform/streams.h"

namespace orv::app {

namespace {

// Ten names. CarTypeId moves through them three models at a time.
const QStringList& CarTypes() {
  static const QStringList names = {"Седан", "Купе",   "Кабриолет",   "Универсал", "Хэтчбек",
                                    "Пикап", "Фургон", "Внедорожник", "Лимузин",   "Родстер"};
  return names;
}
const QStringList& Colors() {
  static const QStringList names = {"Красный",  "Синий",   "Чёрный",      "Белый",
                                    "Зелёный",  "Жёлтый",  "Серебристый", "Оранжевый",
                                    "Бордовый", "Голубой", "Серый",       "Бежевый"};
  return names;
}
// Painted in the colour the name says, in the order of Colors().
const std::array<QColor, 12>& ColorValues() {
  // Twelve values, one per name in Colors(). Model i gets colour key color + i % 12 and a photo
  // painted with ColorValues()[i % 12], so its picture matches its colour name.
  static const std::array<QColor, 12> values = {
      QColor(200, 30, 35), QColor(30, 70, 190),   QColor(25, 25, 30),    QColor(240, 240, 235),
      QColor(40, 150, 60), QColor(240, 200, 30),  QColor(180, 185, 190), QColor(240, 130, 30),
      QColor(120, 20, 40), QColor(100, 170, 230), QColor(110, 110, 115), QColor(215, 200, 160)};
  return values;
}
// Five states. StateId steps by 7 modulo 5, so i = 0 to 4 gives offsets 0, 2, 4, 1, 3.
const QStringList& States() {
  static const QStringList names = {"Новая в коробке", "Отличное", "Хорошее", "Удовлетворительное",
                                    "Требует ремонта"};
  return names;
}
// Twelve makers. ProducerCarId uses (i * 5) % 12, and since 5 and 12 are coprime each maker
// appears once in every twelve models: 0, 5, 10, 3, 8, and so on.
const QStringList& CarMakers() {
  static const QStringList names = {"Ford",    "Chevrolet", "Volkswagen", "Mercedes-Benz",
                                    "ГАЗ",     "ЗИЛ",       "Москвич",    "BMW",
                                    "Porsche", "Ferrari",   "Citroën",    "Jaguar"};
  return names;
}
// Eight model makers. (i * 3) % 8 also covers all eight in every eight models, because 3 and 8 are
// coprime.
const QStringList& ModelMakers() {
  static const QStringList names = {"Minichamps", "AUTOart",      "Bburago", "Maisto",
                                    "Агат",       "Наш Автопром", "Welly",   "Norev"};
  return names;
}
// Eighteen names, taken in turn by i % 18, with no link to the car maker chosen for the same row.
const QStringList& ModelNames() {
  static const QStringList names = {"Mustang", "Bel Air", "Жук",         "300SL",  "Волга",
                                    "Чайка",   "Победа",  "Isetta",      "911",    "Testarossa",
                                    "DS",      "E-Type",  "Thunderbird", "Impala", "Golf",
                                    "Pagoda",  "Эмка",    "Спорт"};
  return names;
}

// Appends names to a reference table after its row "(нет)"; answers the key of the first.
int32_t AddNames(TOrvelTable& table, const QStringList& names) {
  // The table's name must be one of the reference lists in CatalogueTables(), because the result
  // is dereferenced and fields[0] and fields[1] are read as key and name.
  const TSchemaTable& spec = *FindCatalogueTable(table.TableName());
  // One flush for the whole list instead of one per row.
  const auto after_post = std::exchange(table.AfterPost, nullptr);
  // first stays 0 until the first post, so an empty list returns 0.
  int32_t first = 0;
  for (const QString& name : names) {
    table.Append();
    table.FieldByName(spec.fields[1].name)->SetAsString(ToEngineText(name));
    table.Post();
    // The key is read after Post, once the auto-increment field has its stored value.
    if (first == 0) first = table.FieldByName(spec.fields[0].name)->AsInteger();
  }
  // The saved handler is restored before the explicit flush, so later single posts flush again.
  table.AfterPost = after_post;
  table.FlushBuffers();
  return first;
}

// Draws one of four outlines chosen by shape; any value other than 0, 1 or 2 gives the pickup. The
// outline is scaled to w by h. base sits at 72% of the height and the wheel radius is 11% of it,
// so a height of 160 gives 115.2 and 17.6.
void DrawCar(QPainter& painter, int shape, const QColor& body, int w, int h) {
  const double base = h * 0.72;
  const double wheel = h * 0.11;
  QPainterPath path;
  switch (shape) {
    case 0:  // saloon
      path.moveTo(w * 0.08, base);
      path.lineTo(w * 0.08, base - h * 0.2);
      path.lineTo(w * 0.3, base - h * 0.22);
      path.lineTo(w * 0.4, base - h * 0.4);
      path.lineTo(w * 0.68, base - h * 0.4);
      path.lineTo(w * 0.78, base - h * 0.22);
      path.lineTo(w * 0.92, base - h * 0.18);
      path.lineTo(w * 0.92, base);
      break;
    case 1:  // coupe
      path.moveTo(w * 0.06, base);
      path.lineTo(w * 0.07, base - h * 0.16);
      path.lineTo(w * 0.34, base - h * 0.2);
      path.quadTo(w * 0.5, base - h * 0.46, w * 0.72, base - h * 0.2);
      path.lineTo(w * 0.94, base - h * 0.14);
      path.lineTo(w * 0.94, base);
      break;
    case 2:  // van
      path.moveTo(w * 0.1, base);
      path.lineTo(w * 0.1, base - h * 0.5);
      path.lineTo(w * 0.72, base - h * 0.5);
      path.lineTo(w * 0.9, base - h * 0.25);
      path.lineTo(w * 0.9, base);
      break;
    default:  // pickup
      path.moveTo(w * 0.06, base);
      path.lineTo(w * 0.06, base - h * 0.22);
      path.lineTo(w * 0.5, base - h * 0.22);
      path.lineTo(w * 0.52, base - h * 0.42);
      path.lineTo(w * 0.74, base - h * 0.42);
      path.lineTo(w * 0.8, base - h * 0.24);
      path.lineTo(w * 0.94, base - h * 0.2);
      path.lineTo(w * 0.94, base);
      break;
  }
  // Closing the subpath joins the last point on base back to the first one, which forms the bottom
  // edge.
  path.closeSubpath();
  // The outline uses a darker shade of the body colour, two pixels wide, with no separate colour
  // table.
  painter.setPen(QPen(body.darker(160), 2));
  painter.setBrush(body);
  painter.drawPath(path);
  painter.setBrush(QColor(30, 30, 30));
  painter.setPen(Qt::NoPen);
  // The wheels sit at 26% and 74% of the width. The brush alternates between the dark tyre and the
  // grey hub for each wheel and ends dark, ready for the next.
  for (double x : {w * 0.26, w * 0.74}) {
    painter.drawEllipse(QPointF(x, base), wheel, wheel);
    painter.setBrush(QColor(190, 190, 195));
    painter.drawEllipse(QPointF(x, base), wheel * 0.45, wheel * 0.45);
    painter.setBrush(QColor(30, 30, 30));
  }
}

}  // namespace

QImage DemoPicture(int index, int width, int height) {
  QImage image(width, height, QImage::Format_RGB32);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  QLinearGradient sky(0, 0, 0, height);
  // The hue steps by 47 degrees per index. Index 8 gives 376 % 360 = 16 at the top and 56 at the
  // bottom, so neighbours differ in backdrop, in body colour (index % 12) and in shape (index %
  // 4).
  const int hue = (index * 47) % 360;
  sky.setColorAt(0, QColor::fromHsv(hue, 40, 250));
  sky.setColorAt(1, QColor::fromHsv((hue + 40) % 360, 70, 170));
  painter.fillRect(image.rect(), sky);
  // A grey road across the bottom fifth of the image; the wheels, centred at 72% with an 11%
  // radius, reach into it.
  painter.fillRect(QRectF(0, height * 0.8, width, height * 0.2), QColor(90, 90, 95));
  const QColor body = ColorValues()[size_t(index) % ColorValues().size()];
  DrawCar(painter, index % 4, body, width, height);
  // The painter is ended before the image is returned, so all drawing is finished on it.
  painter.end();
  return image;
}

QByteArray DemoPhoto(int index) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  // Encodes the default 240 by 160 picture as a JPEG at quality 85, written into bytes through the
  // buffer.
  DemoPicture(index).save(&buffer, "JPG", 85);
  return bytes;
}

void FillDemoCatalogue(TDM& dm, int count) {
  // The reference lists are filled first, so their first keys are known before any Main row refers
  // to them.
  const int32_t type = AddNames(dm.tbCarType, CarTypes());
  const int32_t color = AddNames(dm.tbColor, Colors());
  const int32_t state = AddNames(dm.tbState, States());
  const int32_t car_maker = AddNames(dm.tbProducerCar, CarMakers());
  const int32_t model_maker = AddNames(dm.tbProducerModel, ModelMakers());
  QStringList numbers;
  for (int i = 0; i < count; ++i)
    numbers << QStringLiteral("АК-%1").arg(1001 + i, 5, 10, QChar('0'));
  const int32_t number = AddNames(dm.tbNCatalog, numbers);

  TOrvelTable main;
  // Main is opened directly on the data module's database rather than through its queries.
  main.SetDatabaseName(dm.DBase.DatabaseName());
  main.SetTableName("Main");
  main.Open();
  for (int i = 0; i < count; ++i) {
    main.Append();
    // The type offset is (i / 3) % 10, so models 0 to 2 get the first type, models 3 to 5 the
    // second, and so on.
    main.FieldByName("CarTypeId")->SetAsInteger(type + (i / 3) % int(CarTypes().size()));
    main.FieldByName("ColorId")->SetAsInteger(color + i % int(Colors().size()));
    main.FieldByName("StateId")->SetAsInteger(state + (i * 7) % int(States().size()));
    main.FieldByName("ProducerCarId")->SetAsInteger(car_maker + (i * 5) % int(CarMakers().size()));
    main.FieldByName("ProducerModelId")
        ->SetAsInteger(model_maker + (i * 3) % int(ModelMakers().size()));
    // Model i gets the i-th generated number, so each model has its own catalogue number.
    main.FieldByName("NCatalogId")->SetAsInteger(number + i);
    main.FieldByName("ModelName")->SetAsString(ToEngineText(ModelNames()[i % ModelNames().size()]));
    // Real-car years run from 1935 + 0 to 1935 + 79; model years run from 1975 + 0 to 1975 + 49.
    main.FieldByName("CarYear")->SetAsInteger(1935 + (i * 13) % 80);
    main.FieldByName("ModelYear")->SetAsInteger(1975 + (i * 11) % 50);
    main.FieldByName("Docum")->SetAsString(
        ToEngineText(QStringLiteral("Образец №%1, масштаб 1:43").arg(i + 1)));
    const QByteArray photo = DemoPhoto(i);
    auto stream = main.CreateBlobStream(main.FieldByName("Foto"), bmWrite);
    stream->WriteBuffer(photo.constData(), photo.size());
    // The blob stream is released before Post, so the photo is complete in the record when it is
    // posted.
    stream.reset();
    main.Post();
  }
  main.Close();
  // Reopens the main query so the new rows appear.
  dm.prRefr();
}

}  // namespace orv::app
