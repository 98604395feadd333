export interface TestCertificates {
  caCertPath: string;
  certPath: string;
  keyPath: string;
  caCert: string;
  cert: string;
  key: string;
}

export function makeTestCertificates(dir: string, hosts?: string[]): TestCertificates;
