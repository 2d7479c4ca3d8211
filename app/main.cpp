/*
 * Hands the command line to RunCatalogue and returns its exit status.
 */
#include "app/program/catalogue_start.h"

int main(int argc, char** argv) {
  return orv::app::RunCatalogue(argc, argv);
}
