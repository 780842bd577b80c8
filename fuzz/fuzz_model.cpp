// Fuzzes a model reader and what loading does after it: normals, tangents
// and the transparent split. Built once per reader, which READ_MODEL names
// (readModel3ds, readModelLwo2).
#include <cstdint>

#include "models/model.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Model3ds *model = READ_MODEL(data, size);
    if (!model)
        return 0;
    recomputeNormals(model);
    splitTransparentPolygons(model);
    recomputeNormals(model);
    freeModel(model);
    return 0;
}
