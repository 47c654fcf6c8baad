// `moongeo`: the moon as a sphere in the scene, placed from the published
// module block at initialisation.
#pragma once

#include <qor/qor.h>

#include <cstddef>

class moongeo final : public qorObject {
public:
    double center[3];  // scene coordinates, set by init
    double radius;
    double radius2;  // radius squared
};

static_assert(sizeof(qorObject) == 168);
static_assert(sizeof(moongeo) == 208);
