// Check box, slider, colour and menu cell components, and the factory.
#include "DataTableCell.h"

namespace kiv {

DataTableComponent *newDataTableCell(DataTableCellOwner &, long, long)
{
    return nullptr;
}

} // namespace kiv
