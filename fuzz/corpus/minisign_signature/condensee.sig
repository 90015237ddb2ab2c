untrusted comment: signature from minisign secret key
RUSOBd0Tx6vu8cA1X9wK0plxahPE8QB2hVUXtLd/m7e/vNEv3UEaoS3jMAFJSD3obO3qUphrLtFZgIuVtv/wFyV7C1C/hpRwsQ8=
trusted comment: timestamp:1765900000	file:long-sillage-launcher-0.2.0.tar.gz	version:0.2.0
SOuqpIlIyVCslmwDHzOQ4x7grGSRv7997XuvNeofU7jRLSWO6khmE3hPJtE8jel8eea3jnpORY3t5Pwa/BkmBg==
