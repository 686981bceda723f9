// The built-in table of the chemical elements, indexed by atomic number.
//
// Sources: standard atomic weights are the IUPAC (CIAAW) conventional values;
// isotopic compositions are the IUPAC representative compositions and atomic
// masses the 2016 Atomic Mass Evaluation, both as tabulated in NIST's "Atomic
// Weights and Isotopic Compositions". Elements without a natural composition
// carry abundance 0 for the isotopes listed, and their weight is the mass
// number of their customary reference isotope.
#include "vexo_materials.h"

namespace {
// Each row lists mass number, abundance and atomic mass. Here 0.999885 + 0.000115 = 1.0, so the
// abundances of a natural element sum to one.
constexpr vexo_isotope_t k_iso_H[] = {{1, 0.999885, 1.00782503223}, {2, 0.000115, 2.01410177812}};
// The abundances again total one: 0.00000134 + 0.99999866 = 1.0.
constexpr vexo_isotope_t k_iso_He[] = {{3, 1.34e-06, 3.0160293201}, {4, 0.99999866, 4.00260325413}};
// Weighting the masses by abundance gives 0.0759 × 6.01512 + 0.9241 × 7.01600 ≈ 0.4565 + 6.4835 =
// 6.9400, the weight 6.94 in the element row.
constexpr vexo_isotope_t k_iso_Li[] = {{6, 0.0759, 6.0151228874}, {7, 0.9241, 7.0160034366}};
// A single isotope with abundance 1.0 makes the element's weight its atomic mass.
constexpr vexo_isotope_t k_iso_Be[] = {{9, 1.0, 9.012183065}};
// 0.199 × 10.01294 + 0.801 × 11.00931 ≈ 1.9926 + 8.8185 = 10.811, matching the row's 10.81.
constexpr vexo_isotope_t k_iso_B[] = {{10, 0.199, 10.01293695}, {11, 0.801, 11.00930536}};
// 0.9893 × 12 + 0.0107 × 13.00335 ≈ 11.8716 + 0.1391 = 12.0107, which the element row gives as
// 12.011.
constexpr vexo_isotope_t k_iso_C[] = {{12, 0.9893, 12.0}, {13, 0.0107, 13.00335483507}};
// 0.99636 + 0.00364 = 1.0.
constexpr vexo_isotope_t k_iso_N[] = {{14, 0.99636, 14.00307400443}, {15, 0.00364, 15.00010889888}};
// Three isotopes, in ascending mass number, summing to 0.99757 + 0.00038 + 0.00205 = 1.0; the
// element row's count of 3 must match this length.
constexpr vexo_isotope_t k_iso_O[] = {
    {16, 0.99757, 15.99491461957}, {17, 0.00038, 16.9991317565}, {18, 0.00205, 17.99915961286},
};
constexpr vexo_isotope_t k_iso_F[] = {{19, 1.0, 18.99840316273}};
// 0.9048 + 0.0027 + 0.0925 = 1.0.
constexpr vexo_isotope_t k_iso_Ne[] = {
    {20, 0.9048, 19.9924401762}, {21, 0.0027, 20.993846685}, {22, 0.0925, 21.991385114},
};
constexpr vexo_isotope_t k_iso_Na[] = {{23, 1.0, 22.989769282}};
// 0.7899 × 23.98504 + 0.1 × 24.98584 + 0.1101 × 25.98259 ≈ 18.9457 + 2.4986 + 2.8607 = 24.3049,
// the row's 24.305.
constexpr vexo_isotope_t k_iso_Mg[] = {{24, 0.7899, 23.985041697}, {25, 0.1, 24.985836976}, {26, 0.1101, 25.982592968}};
constexpr vexo_isotope_t k_iso_Al[] = {{27, 1.0, 26.98153853}};
// 0.92223 + 0.04685 + 0.03092 = 1.0.
constexpr vexo_isotope_t k_iso_Si[] = {
    {28, 0.92223, 27.97692653465}, {29, 0.04685, 28.9764946649}, {30, 0.03092, 29.973770136},
};
constexpr vexo_isotope_t k_iso_P[] = {{31, 1.0, 30.97376199842}};
// Four isotopes with a gap at mass 35; 0.9499 + 0.0075 + 0.0425 + 0.0001 = 1.0.
constexpr vexo_isotope_t k_iso_S[] = {
    {32, 0.9499, 31.9720711744}, {33, 0.0075, 32.9714589098}, {34, 0.0425, 33.967867004}, {36, 0.0001, 35.96708071},
};
// 0.7576 × 34.96885 + 0.2424 × 36.96590 ≈ 26.4924 + 8.9605 = 35.4529, the row's 35.45.
constexpr vexo_isotope_t k_iso_Cl[] = {{35, 0.7576, 34.968852682}, {37, 0.2424, 36.965902602}};
// 0.003336 + 0.000629 + 0.996035 = 1.0.
constexpr vexo_isotope_t k_iso_Ar[] = {
    {36, 0.003336, 35.967545105}, {38, 0.000629, 37.96273211}, {40, 0.996035, 39.9623831237},
};
// 0.932581 + 0.000117 + 0.067302 = 1.0.
constexpr vexo_isotope_t k_iso_K[] = {
    {39, 0.932581, 38.9637064864}, {40, 0.000117, 39.963998166}, {41, 0.067302, 40.9618252579},
};
// Six isotopes; running total 0.96941, 0.97588, 0.97723, 0.99809, 0.99813, then 1.0 after the
// last. The row's count is 6.
constexpr vexo_isotope_t k_iso_Ca[] = {
    {40, 0.96941, 39.962590863}, {42, 0.00647, 41.95861783}, {43, 0.00135, 42.95876644}, {44, 0.02086, 43.95548156},
    {46, 4e-05, 45.953689}, {48, 0.00187, 47.95252276},
};
constexpr vexo_isotope_t k_iso_Sc[] = {{45, 1.0, 44.95590828}};
// 0.0825 + 0.0744 + 0.7372 + 0.0541 + 0.0518 = 1.0 over five isotopes.
constexpr vexo_isotope_t k_iso_Ti[] = {
    {46, 0.0825, 45.95262772}, {47, 0.0744, 46.95175879}, {48, 0.7372, 47.94794198}, {49, 0.0541, 48.94786568},
    {50, 0.0518, 49.94478689},
};
constexpr vexo_isotope_t k_iso_V[] = {{50, 0.0025, 49.94715601}, {51, 0.9975, 50.94395704}};
constexpr vexo_isotope_t k_iso_Cr[] = {
    {50, 0.04345, 49.94604183}, {52, 0.83789, 51.94050623}, {53, 0.09501, 52.94064815}, {54, 0.02365, 53.93887916},
};
constexpr vexo_isotope_t k_iso_Mn[] = {{55, 1.0, 54.93804391}};
// 0.05845 + 0.91754 + 0.02119 + 0.00282 = 1.0.
constexpr vexo_isotope_t k_iso_Fe[] = {
    {54, 0.05845, 53.93960899}, {56, 0.91754, 55.93493633}, {57, 0.02119, 56.93539284}, {58, 0.00282, 57.93327443},
};
constexpr vexo_isotope_t k_iso_Co[] = {{59, 1.0, 58.93319429}};
// Running total 0.68077, 0.943, 0.954399, 0.990745, then 1.0 after 0.009255.
constexpr vexo_isotope_t k_iso_Ni[] = {
    {58, 0.68077, 57.93534241}, {60, 0.26223, 59.93078588}, {61, 0.011399, 60.93105557}, {62, 0.036346, 61.92834537},
    {64, 0.009255, 63.92796682},
};
// 0.6915 × 62.92960 + 0.3085 × 64.92779 ≈ 43.5158 + 20.0302 = 63.546, the row's weight.
constexpr vexo_isotope_t k_iso_Cu[] = {{63, 0.6915, 62.92959772}, {65, 0.3085, 64.9277897}};
constexpr vexo_isotope_t k_iso_Zn[] = {
    {64, 0.4917, 63.92914201}, {66, 0.2773, 65.92603381}, {67, 0.0404, 66.92712775}, {68, 0.1845, 67.92484455},
    {70, 0.0061, 69.9253192},
};
constexpr vexo_isotope_t k_iso_Ga[] = {{69, 0.60108, 68.9255735}, {71, 0.39892, 70.92470258}};
constexpr vexo_isotope_t k_iso_Ge[] = {
    {70, 0.2057, 69.92424875}, {72, 0.2745, 71.922075826}, {73, 0.0775, 72.923458956}, {74, 0.365, 73.921177761},
    {76, 0.0773, 75.921402726},
};
constexpr vexo_isotope_t k_iso_As[] = {{75, 1.0, 74.92159457}};
constexpr vexo_isotope_t k_iso_Se[] = {
    {74, 0.0089, 73.922475934}, {76, 0.0937, 75.919213704}, {77, 0.0763, 76.919914154}, {78, 0.2377, 77.91730928},
    {80, 0.4961, 79.9165218}, {82, 0.0873, 81.9166995},
};
constexpr vexo_isotope_t k_iso_Br[] = {{79, 0.5069, 78.9183376}, {81, 0.4931, 80.9162897}};
constexpr vexo_isotope_t k_iso_Kr[] = {
    {78, 0.00355, 77.92036494}, {80, 0.02286, 79.91637808}, {82, 0.11593, 81.91348273}, {83, 0.115, 82.91412716},
    {84, 0.56987, 83.9114977282}, {86, 0.17279, 85.9106106269},
};
constexpr vexo_isotope_t k_iso_Rb[] = {{85, 0.7217, 84.9117897379}, {87, 0.2783, 86.909180531}};
constexpr vexo_isotope_t k_iso_Sr[] = {
    {84, 0.0056, 83.9134191}, {86, 0.0986, 85.9092606}, {87, 0.07, 86.9088775}, {88, 0.8258, 87.9056125},
};
constexpr vexo_isotope_t k_iso_Y[] = {{89, 1.0, 88.9058403}};
// 0.5145 + 0.1122 + 0.1715 + 0.1738 + 0.028 = 1.0.
constexpr vexo_isotope_t k_iso_Zr[] = {
    {90, 0.5145, 89.9046977}, {91, 0.1122, 90.9056396}, {92, 0.1715, 91.9050347}, {94, 0.1738, 93.9063108},
    {96, 0.028, 95.9082714},
};
constexpr vexo_isotope_t k_iso_Nb[] = {{93, 1.0, 92.906373}};
// Seven isotopes; running total 0.2368, 0.3952, 0.5619, 0.6579, 0.9018, then 1.0.
constexpr vexo_isotope_t k_iso_Mo[] = {
    {92, 0.1453, 91.90680796}, {94, 0.0915, 93.9050849}, {95, 0.1584, 94.90583877}, {96, 0.1667, 95.90467612},
    {97, 0.096, 96.90601812}, {98, 0.2439, 97.90540482}, {100, 0.0982, 99.9074718},
};
// One isotope with abundance 0, so the table gives no natural composition for this element. The
// row's weight, 98.0, is a mass number and not the listed isotope's.
constexpr vexo_isotope_t k_iso_Tc[] = {{99, 0.0, 98.9062508}};
constexpr vexo_isotope_t k_iso_Ru[] = {
    {96, 0.0554, 95.90759025}, {98, 0.0187, 97.9052868}, {99, 0.1276, 98.9059341}, {100, 0.126, 99.9042143},
    {101, 0.1706, 100.9055769}, {102, 0.3155, 101.9043441}, {104, 0.1862, 103.9054275},
};
constexpr vexo_isotope_t k_iso_Rh[] = {{103, 1.0, 102.905498}};
constexpr vexo_isotope_t k_iso_Pd[] = {
    {102, 0.0102, 101.9056022}, {104, 0.1114, 103.9040305}, {105, 0.2233, 104.9050796}, {106, 0.2733, 105.9034804},
    {108, 0.2646, 107.9038916}, {110, 0.1172, 109.9051722},
};
constexpr vexo_isotope_t k_iso_Ag[] = {{107, 0.51839, 106.9050916}, {109, 0.48161, 108.9047553}};
// Eight isotopes, split over three source lines; the row's count of 8 covers all of them.
constexpr vexo_isotope_t k_iso_Cd[] = {
    {106, 0.0125, 105.9064599}, {108, 0.0089, 107.9041834}, {110, 0.1249, 109.90300661}, {111, 0.128, 110.90418287},
    {112, 0.2413, 111.90276287}, {113, 0.1222, 112.90440813}, {114, 0.2873, 113.90336509},
    {116, 0.0749, 115.90476315},
};
constexpr vexo_isotope_t k_iso_In[] = {{113, 0.0429, 112.90406184}, {115, 0.9571, 114.903878776}};
// Ten isotopes, the longest array here; running total 0.0197, 0.1651, 0.2419, 0.4841, 0.57,
// 0.8958, 0.9421, then 1.0. The row's count of 10 must match.
constexpr vexo_isotope_t k_iso_Sn[] = {
    {112, 0.0097, 111.90482387}, {114, 0.0066, 113.9027827}, {115, 0.0034, 114.903344699}, {116, 0.1454, 115.9017428},
    {117, 0.0768, 116.90295398}, {118, 0.2422, 117.90160657}, {119, 0.0859, 118.90331117},
    {120, 0.3258, 119.90220163}, {122, 0.0463, 121.9034438}, {124, 0.0579, 123.9052766},
};
constexpr vexo_isotope_t k_iso_Sb[] = {{121, 0.5721, 120.903812}, {123, 0.4279, 122.9042132}};
constexpr vexo_isotope_t k_iso_Te[] = {
    {120, 0.0009, 119.9040593}, {122, 0.0255, 121.9030435}, {123, 0.0089, 122.9042698}, {124, 0.0474, 123.9028171},
    {125, 0.0707, 124.9044299}, {126, 0.1884, 125.9033109}, {128, 0.3174, 127.90446128}, {130, 0.3408, 129.906222748},
};
constexpr vexo_isotope_t k_iso_I[] = {{127, 1.0, 126.9044719}};
// Nine isotopes, matched by the count 9 in the element row.
constexpr vexo_isotope_t k_iso_Xe[] = {
    {124, 0.000952, 123.905892}, {126, 0.00089, 125.9042983}, {128, 0.019102, 127.903531},
    {129, 0.264006, 128.9047808611}, {130, 0.04071, 129.903509349}, {131, 0.212324, 130.90508406},
    {132, 0.269086, 131.9041550856}, {134, 0.104357, 133.90539466}, {136, 0.088573, 135.907214484},
};
constexpr vexo_isotope_t k_iso_Cs[] = {{133, 1.0, 132.905451961}};
constexpr vexo_isotope_t k_iso_Ba[] = {
    {130, 0.00106, 129.9063207}, {132, 0.00101, 131.9050611}, {134, 0.02417, 133.90450818},
    {135, 0.06592, 134.90568838}, {136, 0.07854, 135.90457573}, {137, 0.11232, 136.90582714},
    {138, 0.71698, 137.905247},
};
constexpr vexo_isotope_t k_iso_La[] = {{138, 0.0008881, 137.9071149}, {139, 0.9991119, 138.9063563}};
constexpr vexo_isotope_t k_iso_Ce[] = {
    {136, 0.00185, 135.90712921}, {138, 0.00251, 137.905991}, {140, 0.8845, 139.9054431}, {142, 0.11114, 141.9092504},
};
constexpr vexo_isotope_t k_iso_Pr[] = {{141, 1.0, 140.9076576}};
constexpr vexo_isotope_t k_iso_Nd[] = {
    {142, 0.27152, 141.907729}, {143, 0.12174, 142.90982}, {144, 0.23798, 143.910093}, {145, 0.08293, 144.9125793},
    {146, 0.17189, 145.9131226}, {148, 0.05756, 147.9168993}, {150, 0.05638, 149.9209022},
};
// Zero abundance again; the row gives weight 145.0, the listed mass number.
constexpr vexo_isotope_t k_iso_Pm[] = {{145, 0.0, 144.9127559}};
constexpr vexo_isotope_t k_iso_Sm[] = {
    {144, 0.0307, 143.9120065}, {147, 0.1499, 146.9149044}, {148, 0.1124, 147.9148292}, {149, 0.1382, 148.9171921},
    {150, 0.0738, 149.9172829}, {152, 0.2675, 151.9197397}, {154, 0.2275, 153.9222169},
};
constexpr vexo_isotope_t k_iso_Eu[] = {{151, 0.4781, 150.9198578}, {153, 0.5219, 152.921238}};
// 0.002 + 0.0218 + 0.148 + 0.2047 + 0.1565 + 0.2484 + 0.2186 = 1.0.
constexpr vexo_isotope_t k_iso_Gd[] = {
    {152, 0.002, 151.9197995}, {154, 0.0218, 153.9208741}, {155, 0.148, 154.9226305}, {156, 0.2047, 155.9221312},
    {157, 0.1565, 156.9239686}, {158, 0.2484, 157.9241123}, {160, 0.2186, 159.9270624},
};
constexpr vexo_isotope_t k_iso_Tb[] = {{159, 1.0, 158.9253547}};
constexpr vexo_isotope_t k_iso_Dy[] = {
    {156, 0.00056, 155.9242847}, {158, 0.00095, 157.9244159}, {160, 0.02329, 159.9252046},
    {161, 0.18889, 160.9269405}, {162, 0.25475, 161.9268056}, {163, 0.24896, 162.9287383}, {164, 0.2826, 163.9291819},
};
constexpr vexo_isotope_t k_iso_Ho[] = {{165, 1.0, 164.9303288}};
constexpr vexo_isotope_t k_iso_Er[] = {
    {162, 0.00139, 161.9287884}, {164, 0.01601, 163.9292088}, {166, 0.33503, 165.9302995},
    {167, 0.22869, 166.9320546}, {168, 0.26978, 167.9323767}, {170, 0.1491, 169.9354702},
};
constexpr vexo_isotope_t k_iso_Tm[] = {{169, 1.0, 168.9342179}};
constexpr vexo_isotope_t k_iso_Yb[] = {
    {168, 0.00123, 167.9338896}, {170, 0.02982, 169.9347664}, {171, 0.1409, 170.9363302}, {172, 0.2168, 171.9363859},
    {173, 0.16103, 172.9382151}, {174, 0.32026, 173.9388664}, {176, 0.12996, 175.9425764},
};
constexpr vexo_isotope_t k_iso_Lu[] = {{175, 0.97401, 174.9407752}, {176, 0.02599, 175.9426897}};
constexpr vexo_isotope_t k_iso_Hf[] = {
    {174, 0.0016, 173.9400461}, {176, 0.0526, 175.9414076}, {177, 0.186, 176.9432277}, {178, 0.2728, 177.9437058},
    {179, 0.1362, 178.9458232}, {180, 0.3508, 179.946557},
};
constexpr vexo_isotope_t k_iso_Ta[] = {{180, 0.0001201, 179.9474648}, {181, 0.9998799, 180.9479958}};
// 0.0012 + 0.265 + 0.1431 + 0.3064 + 0.2843 = 1.0.
constexpr vexo_isotope_t k_iso_W[] = {
    {180, 0.0012, 179.9467108}, {182, 0.265, 181.94820394}, {183, 0.1431, 182.95022275}, {184, 0.3064, 183.95093092},
    {186, 0.2843, 185.9543628},
};
constexpr vexo_isotope_t k_iso_Re[] = {{185, 0.374, 184.9529545}, {187, 0.626, 186.9557501}};
constexpr vexo_isotope_t k_iso_Os[] = {
    {184, 0.0002, 183.9524885}, {186, 0.0159, 185.953835}, {187, 0.0196, 186.9557474}, {188, 0.1324, 187.9558352},
    {189, 0.1615, 188.9581442}, {190, 0.2626, 189.9584437}, {192, 0.4078, 191.961477},
};
constexpr vexo_isotope_t k_iso_Ir[] = {{191, 0.373, 190.9605893}, {193, 0.627, 192.9629216}};
constexpr vexo_isotope_t k_iso_Pt[] = {
    {190, 0.00012, 189.9599297}, {192, 0.00782, 191.9610387}, {194, 0.3286, 193.9626809}, {195, 0.3378, 194.9647917},
    {196, 0.2521, 195.96495209}, {198, 0.07356, 197.9678949},
};
constexpr vexo_isotope_t k_iso_Au[] = {{197, 1.0, 196.96656879}};
// Running total 0.1012, 0.2699, 0.5009, 0.6327, 0.9313, then 1.0 after 0.0687.
constexpr vexo_isotope_t k_iso_Hg[] = {
    {196, 0.0015, 195.9658326}, {198, 0.0997, 197.9667686}, {199, 0.1687, 198.96828064}, {200, 0.231, 199.96832659},
    {201, 0.1318, 200.97030284}, {202, 0.2986, 201.9706434}, {204, 0.0687, 203.97349398},
};
constexpr vexo_isotope_t k_iso_Tl[] = {{203, 0.2952, 202.9723446}, {205, 0.7048, 204.9744278}};
// 0.014 + 0.241 + 0.221 + 0.524 = 1.0.
constexpr vexo_isotope_t k_iso_Pb[] = {
    {204, 0.014, 203.973044}, {206, 0.241, 205.9744657}, {207, 0.221, 206.9758973}, {208, 0.524, 207.9766525},
};
constexpr vexo_isotope_t k_iso_Bi[] = {{209, 1.0, 208.9803991}};
// From here on most arrays hold one zero-abundance isotope, and the element's weight is a whole
// mass number.
constexpr vexo_isotope_t k_iso_Po[] = {{209, 0.0, 208.9824308}};
constexpr vexo_isotope_t k_iso_At[] = {{210, 0.0, 209.9871479}};
constexpr vexo_isotope_t k_iso_Rn[] = {{222, 0.0, 222.0175782}};
constexpr vexo_isotope_t k_iso_Fr[] = {{223, 0.0, 223.019736}};
constexpr vexo_isotope_t k_iso_Ra[] = {{226, 0.0, 226.0254103}};
constexpr vexo_isotope_t k_iso_Ac[] = {{227, 0.0, 227.0277523}};
// Unlike its neighbours, this single isotope has abundance 1.0, and the row's weight 232.0377 is a
// standard weight rather than a whole number.
constexpr vexo_isotope_t k_iso_Th[] = {{232, 1.0, 232.0380558}};
constexpr vexo_isotope_t k_iso_Pa[] = {{231, 1.0, 231.0358842}};
constexpr vexo_isotope_t k_iso_U[] = {
    {234, 5.4e-05, 234.0409523}, {235, 0.007204, 235.0439301}, {238, 0.992742, 238.0507884},
};
constexpr vexo_isotope_t k_iso_Np[] = {{237, 0.0, 237.0481736}};
// Four isotopes, all with abundance 0, so no natural composition is given; the row's count is 4.
constexpr vexo_isotope_t k_iso_Pu[] = {
    {239, 0.0, 239.0521636}, {240, 0.0, 240.0538138}, {241, 0.0, 241.0568517}, {242, 0.0, 242.0587428},
};
constexpr vexo_isotope_t k_iso_Am[] = {{241, 0.0, 241.0568293}, {243, 0.0, 243.0613813}};
constexpr vexo_isotope_t k_iso_Cm[] = {{244, 0.0, 244.0627528}, {245, 0.0, 245.0654915}, {247, 0.0, 247.0703541}};
constexpr vexo_isotope_t k_iso_Bk[] = {{247, 0.0, 247.0703073}};
constexpr vexo_isotope_t k_iso_Cf[] = {{251, 0.0, 251.0795886}};
constexpr vexo_isotope_t k_iso_Es[] = {{252, 0.0, 252.08298}};
constexpr vexo_isotope_t k_iso_Fm[] = {{257, 0.0, 257.0951061}};
constexpr vexo_isotope_t k_iso_Md[] = {{258, 0.0, 258.0984315}};
constexpr vexo_isotope_t k_iso_No[] = {{259, 0.0, 259.10103}};
constexpr vexo_isotope_t k_iso_Lr[] = {{262, 0.0, 262.10961}};
constexpr vexo_isotope_t k_iso_Rf[] = {{267, 0.0, 267.12179}};
constexpr vexo_isotope_t k_iso_Db[] = {{268, 0.0, 268.12567}};
constexpr vexo_isotope_t k_iso_Sg[] = {{271, 0.0, 271.13393}};
constexpr vexo_isotope_t k_iso_Bh[] = {{272, 0.0, 272.13826}};
// Mass numbers need not rise with atomic number here: this entry lists 270, below the 272 of the
// entry before it.
constexpr vexo_isotope_t k_iso_Hs[] = {{270, 0.0, 270.13429}};
constexpr vexo_isotope_t k_iso_Mt[] = {{276, 0.0, 276.15159}};
constexpr vexo_isotope_t k_iso_Ds[] = {{281, 0.0, 281.16451}};
constexpr vexo_isotope_t k_iso_Rg[] = {{282, 0.0, 282.16912}};
constexpr vexo_isotope_t k_iso_Cn[] = {{285, 0.0, 285.17712}};
constexpr vexo_isotope_t k_iso_Nh[] = {{286, 0.0, 286.18221}};
constexpr vexo_isotope_t k_iso_Fl[] = {{289, 0.0, 289.19042}};
constexpr vexo_isotope_t k_iso_Mc[] = {{290, 0.0, 290.19598}};
constexpr vexo_isotope_t k_iso_Lv[] = {{293, 0.0, 293.20449}};
constexpr vexo_isotope_t k_iso_Ts[] = {{294, 0.0, 294.21046}};
// Shares mass number 294 with the entry before it; the atomic numbers differ.
constexpr vexo_isotope_t k_iso_Og[] = {{294, 0.0, 294.21392}};

}  // namespace

extern "C" {

// Row 0 holds no element, so each row's index equals its atomic number. Each row's last field is
// the length of the isotope array it points to, since the pointer alone carries no length; row 0
// pairs a null pointer with 0.
const vexo_element_t g_elements[] = {
    {0, "", "", 0.0, nullptr, 0},
    {1, "H", "Hydrogen", 1.008, k_iso_H, 2},
    {2, "He", "Helium", 4.002602, k_iso_He, 2},
    {3, "Li", "Lithium", 6.94, k_iso_Li, 2},
    {4, "Be", "Beryllium", 9.0121831, k_iso_Be, 1},
    {5, "B", "Boron", 10.81, k_iso_B, 2},
    {6, "C", "Carbon", 12.011, k_iso_C, 2},
    {7, "N", "Nitrogen", 14.007, k_iso_N, 2},
    {8, "O", "Oxygen", 15.999, k_iso_O, 3},
    {9, "F", "Fluorine", 18.998403162, k_iso_F, 1},
    {10, "Ne", "Neon", 20.1797, k_iso_Ne, 3},
    {11, "Na", "Sodium", 22.98976928, k_iso_Na, 1},
    {12, "Mg", "Magnesium", 24.305, k_iso_Mg, 3},
    {13, "Al", "Aluminium", 26.9815384, k_iso_Al, 1},
    {14, "Si", "Silicon", 28.085, k_iso_Si, 3},
    {15, "P", "Phosphorus", 30.973761998, k_iso_P, 1},
    {16, "S", "Sulfur", 32.06, k_iso_S, 4},
    {17, "Cl", "Chlorine", 35.45, k_iso_Cl, 2},
    {18, "Ar", "Argon", 39.95, k_iso_Ar, 3},
    {19, "K", "Potassium", 39.0983, k_iso_K, 3},
    {20, "Ca", "Calcium", 40.078, k_iso_Ca, 6},
    {21, "Sc", "Scandium", 44.955907, k_iso_Sc, 1},
    {22, "Ti", "Titanium", 47.867, k_iso_Ti, 5},
    {23, "V", "Vanadium", 50.9415, k_iso_V, 2},
    {24, "Cr", "Chromium", 51.9961, k_iso_Cr, 4},
    {25, "Mn", "Manganese", 54.938043, k_iso_Mn, 1},
    {26, "Fe", "Iron", 55.845, k_iso_Fe, 4},
    {27, "Co", "Cobalt", 58.933194, k_iso_Co, 1},
    {28, "Ni", "Nickel", 58.6934, k_iso_Ni, 5},
    {29, "Cu", "Copper", 63.546, k_iso_Cu, 2},
    {30, "Zn", "Zinc", 65.38, k_iso_Zn, 5},
    {31, "Ga", "Gallium", 69.723, k_iso_Ga, 2},
    {32, "Ge", "Germanium", 72.63, k_iso_Ge, 5},
    {33, "As", "Arsenic", 74.921595, k_iso_As, 1},
    {34, "Se", "Selenium", 78.971, k_iso_Se, 6},
    {35, "Br", "Bromine", 79.904, k_iso_Br, 2},
    {36, "Kr", "Krypton", 83.798, k_iso_Kr, 6},
    {37, "Rb", "Rubidium", 85.4678, k_iso_Rb, 2},
    {38, "Sr", "Strontium", 87.62, k_iso_Sr, 4},
    {39, "Y", "Yttrium", 88.905838, k_iso_Y, 1},
    {40, "Zr", "Zirconium", 91.224, k_iso_Zr, 5},
    {41, "Nb", "Niobium", 92.90637, k_iso_Nb, 1},
    {42, "Mo", "Molybdenum", 95.95, k_iso_Mo, 7},
    {43, "Tc", "Technetium", 98.0, k_iso_Tc, 1},
    {44, "Ru", "Ruthenium", 101.07, k_iso_Ru, 7},
    {45, "Rh", "Rhodium", 102.90549, k_iso_Rh, 1},
    {46, "Pd", "Palladium", 106.42, k_iso_Pd, 6},
    {47, "Ag", "Silver", 107.8682, k_iso_Ag, 2},
    {48, "Cd", "Cadmium", 112.414, k_iso_Cd, 8},
    {49, "In", "Indium", 114.818, k_iso_In, 2},
    {50, "Sn", "Tin", 118.71, k_iso_Sn, 10},
    {51, "Sb", "Antimony", 121.76, k_iso_Sb, 2},
    {52, "Te", "Tellurium", 127.6, k_iso_Te, 8},
    {53, "I", "Iodine", 126.90447, k_iso_I, 1},
    {54, "Xe", "Xenon", 131.293, k_iso_Xe, 9},
    {55, "Cs", "Caesium", 132.90545196, k_iso_Cs, 1},
    {56, "Ba", "Barium", 137.327, k_iso_Ba, 7},
    {57, "La", "Lanthanum", 138.90547, k_iso_La, 2},
    {58, "Ce", "Cerium", 140.116, k_iso_Ce, 4},
    {59, "Pr", "Praseodymium", 140.90766, k_iso_Pr, 1},
    {60, "Nd", "Neodymium", 144.242, k_iso_Nd, 7},
    {61, "Pm", "Promethium", 145.0, k_iso_Pm, 1},
    {62, "Sm", "Samarium", 150.36, k_iso_Sm, 7},
    {63, "Eu", "Europium", 151.964, k_iso_Eu, 2},
    {64, "Gd", "Gadolinium", 157.25, k_iso_Gd, 7},
    {65, "Tb", "Terbium", 158.925354, k_iso_Tb, 1},
    {66, "Dy", "Dysprosium", 162.5, k_iso_Dy, 7},
    {67, "Ho", "Holmium", 164.930329, k_iso_Ho, 1},
    {68, "Er", "Erbium", 167.259, k_iso_Er, 6},
    {69, "Tm", "Thulium", 168.934219, k_iso_Tm, 1},
    {70, "Yb", "Ytterbium", 173.045, k_iso_Yb, 7},
    {71, "Lu", "Lutetium", 174.9668, k_iso_Lu, 2},
    {72, "Hf", "Hafnium", 178.486, k_iso_Hf, 6},
    {73, "Ta", "Tantalum", 180.94788, k_iso_Ta, 2},
    {74, "W", "Tungsten", 183.84, k_iso_W, 5},
    {75, "Re", "Rhenium", 186.207, k_iso_Re, 2},
    {76, "Os", "Osmium", 190.23, k_iso_Os, 7},
    {77, "Ir", "Iridium", 192.217, k_iso_Ir, 2},
    {78, "Pt", "Platinum", 195.084, k_iso_Pt, 6},
    {79, "Au", "Gold", 196.96657, k_iso_Au, 1},
    {80, "Hg", "Mercury", 200.592, k_iso_Hg, 7},
    {81, "Tl", "Thallium", 204.38, k_iso_Tl, 2},
    {82, "Pb", "Lead", 207.2, k_iso_Pb, 4},
    {83, "Bi", "Bismuth", 208.9804, k_iso_Bi, 1},
    {84, "Po", "Polonium", 209.0, k_iso_Po, 1},
    {85, "At", "Astatine", 210.0, k_iso_At, 1},
    {86, "Rn", "Radon", 222.0, k_iso_Rn, 1},
    {87, "Fr", "Francium", 223.0, k_iso_Fr, 1},
    {88, "Ra", "Radium", 226.0, k_iso_Ra, 1},
    {89, "Ac", "Actinium", 227.0, k_iso_Ac, 1},
    {90, "Th", "Thorium", 232.0377, k_iso_Th, 1},
    {91, "Pa", "Protactinium", 231.03588, k_iso_Pa, 1},
    {92, "U", "Uranium", 238.02891, k_iso_U, 3},
    {93, "Np", "Neptunium", 237.0, k_iso_Np, 1},
    {94, "Pu", "Plutonium", 244.0, k_iso_Pu, 4},
    {95, "Am", "Americium", 243.0, k_iso_Am, 2},
    {96, "Cm", "Curium", 247.0, k_iso_Cm, 3},
    {97, "Bk", "Berkelium", 247.0, k_iso_Bk, 1},
    {98, "Cf", "Californium", 251.0, k_iso_Cf, 1},
    {99, "Es", "Einsteinium", 252.0, k_iso_Es, 1},
    {100, "Fm", "Fermium", 257.0, k_iso_Fm, 1},
    {101, "Md", "Mendelevium", 258.0, k_iso_Md, 1},
    {102, "No", "Nobelium", 259.0, k_iso_No, 1},
    {103, "Lr", "Lawrencium", 262.0, k_iso_Lr, 1},
    {104, "Rf", "Rutherfordium", 267.0, k_iso_Rf, 1},
    {105, "Db", "Dubnium", 268.0, k_iso_Db, 1},
    {106, "Sg", "Seaborgium", 271.0, k_iso_Sg, 1},
    {107, "Bh", "Bohrium", 272.0, k_iso_Bh, 1},
    {108, "Hs", "Hassium", 270.0, k_iso_Hs, 1},
    {109, "Mt", "Meitnerium", 276.0, k_iso_Mt, 1},
    {110, "Ds", "Darmstadtium", 281.0, k_iso_Ds, 1},
    {111, "Rg", "Roentgenium", 282.0, k_iso_Rg, 1},
    {112, "Cn", "Copernicium", 285.0, k_iso_Cn, 1},
    {113, "Nh", "Nihonium", 286.0, k_iso_Nh, 1},
    {114, "Fl", "Flerovium", 289.0, k_iso_Fl, 1},
    {115, "Mc", "Moscovium", 290.0, k_iso_Mc, 1},
    {116, "Lv", "Livermorium", 293.0, k_iso_Lv, 1},
    {117, "Ts", "Tennessine", 294.0, k_iso_Ts, 1},
    {118, "Og", "Oganesson", 294.0, k_iso_Og, 1},
};

// Counts every row including row 0, giving 119 here, so the highest atomic number is
// g_elements_count - 1 = 118.
const size_t g_elements_count = sizeof(g_elements) / sizeof(g_elements[0]);

}  // extern "C"
