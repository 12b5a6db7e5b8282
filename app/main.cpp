// obsforge: the desktop converter's dialog program.

#include <iostream>

#include "app/application.h"

int main(int argc, char** argv) {
    return obsforge::runObsforge(argc, argv, obsforge::makeEngineRunner, std::cerr);
}
