/*
 * Media change on the CD-ROM drive at 0:0, run with the disc taken out at 20 ms and put
 * back at 40 ms: TEST UNIT READY succeeds, then fails NOT READY (medium not present)
 * while the tray is empty, then reports UNIT ATTENTION (medium may have changed) once,
 * then succeeds again. Unknown commands fail ILLEGAL REQUEST with their sense.
 */
#include "atapi.h"

static const uint8_t tur[12] = {0x00};

static uint8_t test_unit_ready(uint8_t *key, uint8_t *asc)
{
	uint32_t got;
	uint8_t err;
	uint8_t st = atapi_cmd(0, 0, tur, 0, 0, 0xfffe, 0, &got, &err);
	*key = 0, *asc = 0;
	if (st & ST_ERR) {
		CHECK_EQ(err >> 4, atapi_sense_key(0, 0, asc));
		*key = err >> 4;
	}
	return st;
}

static void wait_ms(uint32_t ms)
{
	uint32_t start = count();
	while (count() - start < ms * 50000u)
		;
}

int main(void)
{
	uint8_t key, asc;
	outb(IDE_CTL(0), 0x08);
	CHECK_EQ(test_unit_ready(&key, &asc), ST_DRDY | ST_DSC);

	static const uint8_t bad[12] = {0xd8};
	uint32_t got;
	uint8_t err;
	CHECK_EQ(atapi_cmd(0, 0, bad, 0, 0, 0xfffe, 0, &got, &err), ST_DRDY | ST_DSC | ST_ERR);
	CHECK_EQ(err, 0x54);
	CHECK_EQ(atapi_sense_key(0, 0, &asc), 5);
	CHECK_EQ(asc, 0x20);

	wait_ms(25);
	test_unit_ready(&key, &asc);
	CHECK_EQ(key, 2);
	CHECK_EQ(asc, 0x3a);
	wait_ms(20);
	test_unit_ready(&key, &asc);
	CHECK_EQ(key, 6);
	CHECK_EQ(asc, 0x28);
	CHECK_EQ(test_unit_ready(&key, &asc), ST_DRDY | ST_DSC);
	return 0;
}
