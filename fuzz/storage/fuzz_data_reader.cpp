// CDataReader on arbitrary bytes: packed blocks in both modes, from memory, from the in-memory file,
// then every kind of read until the data ends.
#include "storage/DataReader.h"
#include "storage/MyFile.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
	if (size < 1) return 0;
	// The first byte only steers the run: 0x0B sets raw mode (bit 0), picks getLZ from memory
	// (bits 1 and 2 give 1) and starts at operation 1, readWord.
	std::vector<char> bytes(data + 1, data + size);
	CDataReader r;
	if (data[0] & 1) r.setRaw();
	unsigned int n = static_cast<unsigned int>(bytes.size());
	switch ((data[0] >> 1) & 3) {
		case 0: r.get(bytes.data(), static_cast<int>(n)); break;
		case 1: r.getLZ(bytes.data(), n); break;
		// Selector values 2 and 3 both come here.
		default:
			SetZEBTemporaryFile(bytes.data(), n);
			r.getLZ(static_cast<FILE*>(nullptr));
			r.getLZ(static_cast<FILE*>(nullptr));
			Myfclose(nullptr);
			break;
	}
	unsigned int op = data[0] >> 3;
	// The cap ends the run even if reads stop moving towards the end of the data.
	for (int guard = 0; guard < 4096 && !r.eod(); guard++) {
		switch (op++ % 12) {
			case 0: r.readChar(); break;
			case 1: r.readWord(); break;
			case 2: r.readInt24(); break;
			case 3: r.readInt(); break;
			case 4: r.readDouble(); break;
			case 5: r.readVector(); break;
			case 6: r.readQuaternion(); break;
			case 7: std::free(r.readString()); break;
			case 8: std::free(r.readString10()); break;
			// The length is itself taken from the data, so it can exceed what remains.
			case 9: std::free(r.readData(static_cast<int>(r.readChar()))); break;
			case 10: r.readRGBA(); break;
			default: {
				char tmp[64];
				// The remainder is at most 63, within tmp.
				r.readData(tmp, static_cast<int>(r.readChar() % 64));
			} break;
		}
	}
	return 0;
}
