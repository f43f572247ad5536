/*
 * Maps an attribute id to a name by a linear search of one of two constant tables, ATA or NVMe,
 * where each id appears once; an id in neither gives kNeutralName. The NVMe table names entries by
 * the three ids declared in the header, so the rules and the names agree, and gives other ids to
 * the health log's fields. The returned views point at string literals and stay valid for the
 * whole run.
 */
#include "health/attribute_names.h"

#include <array>
#include <utility>

namespace health {
namespace {

using Name = std::pair<unsigned, std::string_view>;

// Ids whose meaning does not depend on the vendor. Ids vendors fill with
// different things (170, 173, 175 to 177, 183, 230 to 239, ...) are left out
// and get the neutral name: a wrong name misleads more than none.
constexpr std::array kAtaNames{
    Name{1, "Raw_Read_Error_Rate"},
    Name{2, "Throughput_Performance"},
    Name{3, "Spin_Up_Time"},
    Name{4, "Start_Stop_Count"},
    Name{5, "Reallocated_Sector_Ct"},
    Name{6, "Read_Channel_Margin"},
    Name{7, "Seek_Error_Rate"},
    Name{8, "Seek_Time_Performance"},
    Name{9, "Power_On_Hours"},
    Name{10, "Spin_Retry_Count"},
    Name{11, "Calibration_Retry_Count"},
    Name{12, "Power_Cycle_Count"},
    Name{13, "Read_Soft_Error_Rate"},
    Name{171, "Program_Fail_Count"},
    Name{172, "Erase_Fail_Count"},
    Name{174, "Unexpect_Power_Loss_Ct"},
    Name{179, "Used_Rsvd_Blk_Cnt_Tot"},
    Name{180, "Unused_Rsvd_Blk_Cnt_Tot"},
    Name{181, "Program_Fail_Cnt_Total"},
    Name{182, "Erase_Fail_Count_Total"},
    Name{184, "End-to-End_Error"},
    Name{187, "Reported_Uncorrect"},
    Name{188, "Command_Timeout"},
    Name{189, "High_Fly_Writes"},
    Name{190, "Airflow_Temperature_Cel"},
    Name{191, "G-Sense_Error_Rate"},
    Name{192, "Power-Off_Retract_Count"},
    Name{193, "Load_Cycle_Count"},
    Name{194, "Temperature_Celsius"},
    Name{195, "Hardware_ECC_Recovered"},
    Name{196, "Reallocated_Event_Count"},
    Name{197, "Current_Pending_Sector"},
    Name{198, "Offline_Uncorrectable"},
    Name{199, "UDMA_CRC_Error_Count"},
    Name{200, "Multi_Zone_Error_Rate"},
    Name{220, "Disk_Shift"},
    Name{221, "G-Sense_Error_Rate"},
    Name{222, "Loaded_Hours"},
    Name{223, "Load_Retry_Count"},
    Name{224, "Load_Friction"},
    Name{225, "Load_Cycle_Count"},
    Name{226, "Load-in_Time"},
    Name{227, "Torq-amp_Count"},
    Name{228, "Power-off_Retract_Count"},
    Name{240, "Head_Flying_Hours"},
    Name{241, "Total_LBAs_Written"},
    Name{242, "Total_LBAs_Read"},
    Name{250, "Read_Error_Retry_Rate"},
    Name{254, "Free_Fall_Sensor"},
};

// The entries an NVMe drive's health log becomes, named for what they carry.
constexpr std::array kNvmeNames{
    Name{9, "Power_On_Hours"},
    Name{12, "Power_Cycles"},
    Name{kNvmeMediaErrorsId, "Media_and_Data_Integrity_Errors"},
    Name{192, "Unsafe_Shutdowns"},
    Name{194, "Composite_Temperature"},
    Name{kNvmeLifeId, "Life_Left"},
    Name{kNvmeSpareId, "Available_Spare"},
    Name{241, "Sectors_Written"},
    Name{242, "Sectors_Read"},
};

// Returns the first entry with the id; names may repeat, as 191 and 221 both read
// "G-Sense_Error_Rate", but ids do not.
template <std::size_t N>
std::string_view Find(const std::array<Name, N>& names, unsigned id) {
  for (const Name& n : names)
    if (n.first == id) return n.second;
  return kNeutralName;
}

}  // namespace

// The same id can name different things: 187 is "Reported_Uncorrect" on an ATA drive but
// "Media_and_Data_Integrity_Errors" on NVMe, and 231 is neutral on ATA but "Life_Left" on NVMe.
std::string_view AttributeName(unsigned id, bool nvme) { return nvme ? Find(kNvmeNames, id) : Find(kAtaNames, id); }

}  // namespace health
