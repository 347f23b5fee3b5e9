#include "source/SourceReader.h"

TVolumeGeometry DetectedGeometry;
TVolumeGeometry Geometry;
THandle SourceHandle = INVALID_HANDLE_VALUE;
std::uint64_t SourceDrive = 0;
std::string SourceName;
std::int64_t RangeStart = 0;
std::int64_t RangeEnd = -1;
