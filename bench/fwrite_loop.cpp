// fwrite_loop: the yardstick for a capture file: writes size bytes to a file
// with one stdio fwrite per record of the given length, as a plain program
// writing a data file would. Used by bench/capture_bench.sh.
//
// Usage: fwrite_loop <bytes> <record bytes> <file>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <vector>

int main(int argc, char** argv){
	if(argc != 4){
		fprintf(stderr, "Usage: fwrite_loop <bytes> <record bytes> <file>\n");
		return 2;
	}

	unsigned long long	size = strtoull(argv[1], 0, 10);
	size_t			record = strtoul(argv[2], 0, 10);
	FILE*			f = fopen(argv[3], "wb");

	if(!f || !record){
		fprintf(stderr, "fwrite_loop: cannot write %s\n", argv[3]);
		return 1;
	}

	std::vector<char>	r(record);

	for(size_t i = 0; i < record; i++)
		r[i] = char(i * 7);
	for(unsigned long long done = 0; done < size; done += record){
		size_t	n = (size - done < record) ? size_t(size - done) : record;

		if(fwrite(r.data(), 1, n, f) != n){
			fprintf(stderr, "fwrite_loop: write failed\n");
			return 1;
		}
	}
	return fclose(f) ? 1 : 0;
}
