/*
 * Throws the bounds error that TDataList's index checks report, naming the index.
 */
#include "DataList.h"

namespace DataList {

void RaiseIndexError(int Index)
{
    throw EListError(QStringLiteral("List index out of bounds (%1)").arg(Index));
}

} // namespace DataList
