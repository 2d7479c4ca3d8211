#pragma once

#include <QByteArray>
#include <QImage>

namespace orv::app {

class TDM;

// A drawn photograph of sample model number index: a car of one of several body shapes in one
// of many colours over a backdrop, different from its neighbours.
QImage DemoPicture(int index, int width = 240, int height = 160);
// The same as a JPEG file's bytes.
QByteArray DemoPhoto(int index);

// Adds sample reference names and count sample models with photographs to the open data
// module's database, then refreshes the main query.
void FillDemoCatalogue(TDM& dm, int count);

}  // namespace orv::app
