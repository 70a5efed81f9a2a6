// Periods and frequencies of the tracker songs: the fixed base table, the MOD and S3M period tables
// computed from it, the XM period of a note, and the XM playing rate of a period.
//
// CalculesPeriodes writes the two tables; call it once before readers or players run on other
// threads. Everything else only reads.
#pragma once

constexpr int PERIOD_ROWS = 16;   // finetune rows: row r is the finetune r - 8
constexpr int PERIOD_NOTES = 120; // notes 0 to 107 filled, 108 to 119 stay 0
constexpr int PERIOD_FILLED = 108;

extern const int PeriodTabXM[128];                // eight entries per semitone, descending
extern int Periods[PERIOD_ROWS][PERIOD_NOTES];    // MOD periods, twice the classic values
extern int PeriodsS3M[PERIOD_ROWS][PERIOD_NOTES]; // S3M periods, twice those of Periods before rounding

// Fills Periods and PeriodsS3M; calling it again gives the same tables.
void CalculesPeriodes();
// The XM period of a note (0 to 119, 12 per octave) at a finetune of -128 to 127 (1/128 semitone);
// values outside those ranges are taken at the nearest end.
int Periode(int note, int finetune);
// 28,634,112 / period: the playing rate in Hz of an XM period.
float FrequenceHz(int period);
